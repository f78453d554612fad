#include <QApplication>
#include <QDebug>
#include <QFile>
#include <QSystemTrayIcon>

#include "app/commandline/commandline.h"
#include "app/shell/HMainWindows.h"
#include "app/channel/instancechannel.h"
#include "app/channel/instancekeys.h"
#include "app/remote/remotehands.h"
#include "listwindow/MainWindow.h"
#include "messages/linkwatch.h"
#include "platform/files/filelayout.h"
#include "platform/gui/guienvironment.h"
#include "platform/instance/instancefolder.h"
#include "platform/instance/localchannel.h"
#include "platform/instance/instanceguard.h"
#include "app/status/statusfile.h"
#include "ui/catalogs.h"
#include "ui/HMessageBox.h"
#include "ui/interfacetexts.h"
#include "ui/scaling.h"
#include "ui/windowstyle.h"

namespace {

// The folder the package installs the program into, fixed at build time.
const char *const kInstalledBinFolder = VANTOR_INSTALLED_BINDIR;
// Present in a working directory once the program has started there.
const char *const kFirstRunMarker = "./quarnel.txt";

// Decides where the program's files go, before anything opens one, and says so.
void settleFiles()
{
    const platform::FileLayout &layout = platform::settleFileLayout(
        QCoreApplication::applicationDirPath().toStdString(), kInstalledBinFolder);
    qInfo().noquote() << QString::fromStdString(platform::describeFileLayout(layout));
}

// True when the running instance has shown its window for this start. A user
// who starts the program again is looking for its window, which a tray icon
// that is small or hidden by the taskbar does not lead back to.
bool runningInstanceShowsItsWindow()
{
    const instancechannel::Reply reply = instancechannel::ask(instancechannel::kShow);
    return reply.answered && reply.text == QLatin1String(instancechannel::kShown);
}

// The running instance's answers to later starts, to --status and to the
// requests a script makes. `shell` and `hands` are null until the shell window
// is built (the bring-up may hold a notice open meanwhile, and requests are
// answered inside it); a script is then told that the program is starting.
QString answerRequest(const QString &request, const LaterReply &later, HMainWindows *shell, RemoteHands *hands)
{
    if (request == QLatin1String(instancechannel::kStatus))
        return shell ? instancechannel::statusAnswer(shell->mainWindow->linkStatus())
                     : instancechannel::startingStatusAnswer();
    if (request == QLatin1String(instancechannel::kSearch))
        return hands ? hands->search(later) : instancechannel::startingStatusAnswer();
    if (request == QLatin1String(instancechannel::kSend))
        return hands ? hands->send(later) : instancechannel::startingStatusAnswer();
    if (request == QLatin1String(instancechannel::kQuit))
        return hands ? hands->quit(later) : instancechannel::startingStatusAnswer();
    if (request != QLatin1String(instancechannel::kShow))
        return QString();
    if (!shell)
        return QLatin1String(instancechannel::kStarting);
    // As a click on the tray icon would, and raised above what covers it.
    shell->trayiconActivated(QSystemTrayIcon::Trigger);
    shell->raise();
    qInfo() << "Window shown for a second start";
    return QLatin1String(instancechannel::kShown);
}

// A guard that could not be tried says nothing about a running instance:
// the start stops, and says why, rather than claim that one runs.
int guardFailed(const platform::InstanceGuard &guard)
{
    qWarning().noquote() << "Single-instance guard failed:" << QString::fromStdString(guard.problem());
    return 1;
}

}  // namespace

int main(int argc, char *argv[])
{
    if (isCommandLineMode(argc, argv))
        return runCommandLine(argc, argv, CommandLineHost {kInstalledBinFolder});

    // The guard and the channel live in the user's instance folder; without a
    // folder that only this user may use, there is no telling whether an
    // instance runs, and none is started.
    const platform::InstanceFolder instanceFolder = platform::instanceFolder();
    if (!instanceFolder.problem.empty()) {
        qWarning().noquote() << instanceFolderRefusal(instanceFolder);
        return 1;
    }
    // Without its channel an instance could not be reached by a later start.
    const std::string channelProblem = platform::channelProblem(instancechannel::channelName());
    if (!channelProblem.empty()) {
        qWarning().noquote() << instanceChannelRefusal(channelProblem);
        return 1;
    }
    platform::InstanceGuard guard(instanceFolder, kInstanceSemaphoreKey, kInstanceSegmentKey);

    platform::prepareGuiEnvironment();
    followSystemScaling();
    QApplication app(argc, argv);
    // Every window's, the refusal notice's included.
    QApplication::setWindowIcon(windowstyle::programIcon());
    settleFiles();

    InterfaceCatalogs catalogs(InterfaceCatalogs::systemLanguage());

    // Built before the instance check, so that the refusal is in the system language.
    buildInterfaceTexts();

    if (!guard.lockCheck())
        return guardFailed(guard);
    if (!guard.claim()) {
        // The check's lock is not held while the running instance answers.
        guard.unlockCheck();
        if (!guard.problem().empty())
            return guardFailed(guard);
        if (runningInstanceShowsItsWindow())
            return 0;
        if (!guard.lockCheck())
            return guardFailed(guard);
        {
            HMessageBox notice(nullptr);
            notice.setMessage(textAlreadyRunning);
            notice.exec();
        }
        // Held until the notice is closed, so a further start waits and is refused in turn.
        guard.unlockCheck();
        return 0;
    }
    guard.unlockCheck();

    // Listens from before the bring-up, so that the name is taken while the
    // program searches for the display; a start asking meanwhile gets its answer
    // or, when the search holds the GUI thread, waits out its time.
    HMainWindows *builtShell = nullptr;
    RemoteHands *builtHands = nullptr;
    InstanceServer server([&builtShell, &builtHands](const QString &request, const LaterReply &later) {
        return answerRequest(request, later, builtShell, builtHands);
    });
    if (!server.isListening())
        qWarning() << "No channel for later starts: a second start shows its notice";

    // The same answer for the accounts the channel does not serve, kept
    // from now on; it changes only with the link.
    StatusFileWriter statusFile(QString::fromStdString(platform::fileLayout()->launcherLogFolder));
    statusFile.record(instancechannel::startingStatusAnswer());

    HMainWindows shell;
    RemoteHands hands(&shell);
    builtShell = &shell;
    builtHands = &hands;
    statusFile.record(instancechannel::statusAnswer(shell.mainWindow->linkStatus()));
    QObject::connect(shell.mainWindow, &MainWindow::linkStatusChanged, [&statusFile, &shell] {
        statusFile.record(instancechannel::statusAnswer(shell.mainWindow->linkStatus()));
    });

    QFile marker(QString::fromLatin1(kFirstRunMarker));
    if (marker.exists()) {
        shell.hide();
    } else {
        shell.show();
        // Opening for writing creates the empty marker; a failure only means the
        // window shows again next time.
        marker.open(QIODevice::ReadWrite | QIODevice::Text);
        marker.close();
    }
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        // Without a notification area a hidden window could not be reached at all.
        qDebug() << "No notification area on this desktop: the window is shown at every start";
        shell.show();
    }

    return app.exec();
}

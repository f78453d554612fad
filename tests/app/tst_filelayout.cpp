// Where the real program keeps its files, decided by where its executable
// lies. The installed copy is a build of the program that takes a folder in
// the build tree for the package's install folder and is built into that very
// folder; it is started as the autostart entry starts it (the entry's command
// found on PATH, in the home folder). Any other copy keeps setting.ini and
// ops_log.txt beside itself and the rest in the folder it was started in.
// Each start finds the display simulator, restores the selection from its
// setting.ini and starts a selected program when the display asks.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QtTest>

#include <sys/stat.h>

#include "tests/fixtures/programsandbox.h"
#include "tests/fixtures/simprocess.h"

namespace {

// Where the program is started from.
enum class Copy {
    Elsewhere,           // the ordinary build, copied into a folder of its own
    Installed,           // the test build at the folder it takes for the install folder
    InstalledCopiedOut,  // that same build copied into a folder of its own
};

// The command the autostart entry runs.
QString autostartCommand()
{
    QSettings entry(QStringLiteral(AUTOSTART_ENTRY), QSettings::IniFormat);
    return entry.value(QStringLiteral("Desktop Entry/Exec")).toString();
}

int modeOf(const QString &path)
{
    struct stat info {};
    return stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
}

QStringList entriesOf(const QString &dir)
{
    QStringList names = QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    names.sort();
    return names;
}

// What the program writes on its output until its shell window exists (or it ends).
QString outputUntilReady(QProcess *p)
{
    QByteArray err;
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 30000 && p->state() != QProcess::NotRunning && !err.contains(kReadyLine)) {
        p->waitForReadyRead(100);
        err += p->readAllStandardError();
    }
    return QString::fromLocal8Bit(err + p->readAllStandardError());
}

}  // namespace

Q_DECLARE_METATYPE(Copy)

class TestFileLayout : public QObject
{
    Q_OBJECT

private slots:
    void filesGoWhereTheCopyBelongs_data()
    {
        QTest::addColumn<Copy>("copy");
        QTest::addColumn<bool>("xdgVariables");  // XDG_CONFIG_HOME and XDG_STATE_HOME set

        QTest::newRow("a copy elsewhere") << Copy::Elsewhere << false;
        QTest::newRow("a copy elsewhere, XDG variables set") << Copy::Elsewhere << true;
        QTest::newRow("the installed build copied out") << Copy::InstalledCopiedOut << false;
        QTest::newRow("installed, default folders") << Copy::Installed << false;
        QTest::newRow("installed, XDG variables set") << Copy::Installed << true;
    }

    void filesGoWhereTheCopyBelongs()
    {
        QFETCH(Copy, copy);
        QFETCH(bool, xdgVariables);
        const bool installed = copy == Copy::Installed;

        ProgramSandbox box(QStringLiteral(PROGRAM_PATH), QStringLiteral(PLUGIN_DIR));
        QVERIFY(box.ok());
        const QString home = box.filePath(QStringLiteral("home"));
        const QString elsewhere = box.filePath(QStringLiteral("bin"));
        const QString started = box.filePath(QStringLiteral("started"));
        for (const QString &dir : {home, started})
            QVERIFY(QDir().mkpath(dir));
        const QString installedBin = QStringLiteral(INSTALLED_BINDIR);
        const QStringList installedBinBefore = entriesOf(installedBin);

        QString program;
        QString workDir;
        // The sandbox's environment (private folders and ports, the notice
        // closer); the home folder and the XDG folders are set below.
        QProcessEnvironment env = box.environment(QStringLiteral("layout"));
        if (installed) {
            // As a login session starts the entry: its command on PATH, in the home folder.
            env.insert(QStringLiteral("PATH"), installedBin + ":" + env.value(QStringLiteral("PATH")));
            program = QStandardPaths::findExecutable(autostartCommand(), {installedBin});
            QCOMPARE(QFileInfo(program).absolutePath(), installedBin);
            workDir = home;
        } else {
            if (copy == Copy::InstalledCopiedOut) {
                QFile::remove(elsewhere + "/vantor-assistant");
                QVERIFY(QFile::copy(installedBin + "/vantor-assistant", elsewhere + "/vantor-assistant"));
            }
            program = elsewhere + "/vantor-assistant";
            workDir = box.workDir(QStringLiteral("start"));
            QVERIFY(QDir().mkpath(workDir));
        }

        QString configBase = home + "/.config";
        QString stateBase = home + "/.local/state";
        if (xdgVariables) {
            configBase = box.filePath(QStringLiteral("xdg-config"));
            stateBase = box.filePath(QStringLiteral("xdg-state"));
            env.insert(QStringLiteral("XDG_CONFIG_HOME"), configBase);
            env.insert(QStringLiteral("XDG_STATE_HOME"), stateBase);
        } else {
            env.remove(QStringLiteral("XDG_CONFIG_HOME"));
            env.remove(QStringLiteral("XDG_STATE_HOME"));
        }
        const QString settingsDir = installed ? configBase + "/vantor-assistant" : elsewhere;
        const QString stateDir = installed ? stateBase + "/vantor-assistant" : workDir;
        const QString launcherLogDir = installed ? stateDir : elsewhere;

        // The user's earlier choice, where this copy reads it.
        QVERIFY(QDir().mkpath(settingsDir));
        {
            QSettings settings(settingsDir + "/setting.ini", QSettings::IniFormat);
            settings.setValue(QStringLiteral("AppName/app0"), QStringLiteral("Viewer"));
        }
        QFile entry(box.filePath(QStringLiteral("data/applications/viewer.desktop")));
        QVERIFY(entry.open(QIODevice::WriteOnly));
        entry.write(QStringLiteral("[Desktop Entry]\nType=Application\nName=Viewer\nExec=touch %1/Viewer\n")
                        .arg(started).toUtf8());
        entry.close();

        SimProcess sim(box.filePath(QStringLiteral("ports/COM3")), {});
        QVERIFY(sim.waitReady());

        env.insert(QStringLiteral("HOME"), home);
        const QString noticeLog = box.noticeLog(QStringLiteral("layout"));

        QProcess assistant;
        assistant.setProcessEnvironment(env);
        assistant.setWorkingDirectory(workDir);
        assistant.start(program, QStringList());
        const auto stop = qScopeGuard([&assistant] {
            assistant.kill();
            assistant.waitForFinished(5000);
        });
        const QString output = outputUntilReady(&assistant);
        QVERIFY2(output.contains(QLatin1String(kReadyLine)), qPrintable(output));

        // The decision, on the program's output.
        const QString line = installed
            ? QStringLiteral("Installed copy: setting.ini in %1, ops_log.txt in %2, running in %2").arg(settingsDir, stateDir)
            : QStringLiteral("Files beside the executable in %1, running in %2")
                  .arg(QFileInfo(elsewhere).canonicalFilePath(), QFileInfo(workDir).canonicalFilePath());
        QVERIFY2(output.contains(line), qPrintable(output));

        // The display was found (no notice), and starts what setting.ini selected.
        sim.process().write("Viewer\n");
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(started + "/Viewer"), 15000);
        QFile notices(noticeLog);
        QVERIFY(!notices.exists() || notices.size() == 0);

        QFile launcherLog(launcherLogDir + "/ops_log.txt");
        QVERIFY(launcherLog.open(QIODevice::ReadOnly));
        QVERIFY(launcherLog.readAll().contains("app name Viewer app path"));
        // The status file for other accounts lies beside the launcher log.
        QVERIFY(QFile::exists(launcherLogDir + "/ops_status.txt"));
        QVERIFY(QFile::exists(stateDir + "/quarnel.txt"));
        QVERIFY(QFile::exists(stateDir + "/log.txt"));

        if (installed) {
            QCOMPARE(modeOf(stateDir), 0700);
            // Nothing beside the installed executable, nothing loose in the home folder.
            QCOMPARE(entriesOf(installedBin), installedBinBefore);
            QCOMPARE(entriesOf(home), (xdgVariables ? QStringList() : QStringList{".config", ".local"}));
        } else {
            QCOMPARE(entriesOf(elsewhere),
                     (QStringList{"ops_log.txt", "ops_status.txt", "setting.ini", "vantor-assistant"}));
            QCOMPARE(entriesOf(home), QStringList());
            if (xdgVariables) {
                QVERIFY(!QFileInfo::exists(stateBase));
                QCOMPARE(entriesOf(configBase), QStringList());
            }
        }
    }
};

QTEST_GUILESS_MAIN(TestFileLayout)
#include "tst_filelayout.moc"

#include "CheckThread.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTextStream>
#include <QtDebug>

#include "catalogue/catalogue.h"
#include "messages/linkgate.h"
#include "messages/textlink.h"
#include "platform/files/filelayout.h"
#include "platform/files/ownfile.h"
#include "platform/programs/launcher.h"

namespace {

// The link is polled, not event-driven: one received text per pass.
constexpr unsigned long kPassIntervalMs = 500;

const char *const kLogPath = "%1/ops_log.txt";
// The previous run's log, kept beside it once.
const char *const kPreviousLogPath = "%1/ops_log.previous.txt";
const char *const kReceivedSuffix = ".................";
const char *const kStartLine = ".........app name %1 app path %2";
const char *const kRefusedLine = ".........app name %1 not selected, not started";
const char *const kUnknownLine = ".........app name %1 selected but in no list, not started";
const char *const kFailedLine = ".........app name %1 start failed: %2";
// What the launcher has to say about how it started a program.
const char *const kLauncherRemarkLine = ".........%1";

// Received text as the log shows it: control characters (line breaks, NUL,
// bell, ...) escaped, so that whatever the display sends stays on its own
// line and cannot pass for a line the listener wrote. Every other character,
// a backslash included, is kept.
QString forLog(const QString &received)
{
    QString shown;
    shown.reserve(received.size());
    for (const QChar c : received) {
        if (c.category() != QChar::Other_Control) {
            shown += c;
            continue;
        }
        switch (c.unicode()) {
        case '\t':
            shown += QLatin1String("\\t");
            break;
        case '\n':
            shown += QLatin1String("\\n");
            break;
        case '\r':
            shown += QLatin1String("\\r");
            break;
        default:
            shown += QLatin1String("\\x")
                + QString::number(c.unicode(), 16).rightJustified(2, QLatin1Char('0'));
        }
    }
    return shown;
}

// Takes at most one request from the link; false when none was waiting. The
// display may start only what the user selected; anything else is logged and refused.
bool serveOneRequest(OPSCOM *link, Catalogue *catalogue, QTextStream &log)
{
    QString text = receiveText(link);
    if (text.isEmpty())
        return false;
    log << forLog(text) << kReceivedSuffix << Qt::endl;

    const QString name = text.remove(QLatin1Char('#'));
    if (!catalogue->isInSelection(name)) {
        log << QString(kRefusedLine).arg(forLog(name)) << Qt::endl;
        return true;
    }
    const AppEntry entry = catalogue->findApp(name);
    // Selected, yet no list holds it: a name that matches nothing, the
    // program's own, or a menu entry removed since it was selected.
    if (entry.name.isEmpty()) {
        log << QString(kUnknownLine).arg(forLog(name)) << Qt::endl;
        return true;
    }
    // The two-argument arg() keeps a "%2" inside the name from taking the path's place.
    log << QString(kStartLine).arg(forLog(name), entry.path) << Qt::endl;
    const platform::StartOutcome outcome = platform::startProgram(entry.path.toStdString());
    if (!outcome.remark.empty())
        log << QString(kLauncherRemarkLine).arg(QString::fromStdString(outcome.remark)) << Qt::endl;
    if (!outcome.started)
        log << QString(kFailedLine).arg(forLog(name), forLog(QString::fromStdString(outcome.failure)))
            << Qt::endl;
    return true;
}

// The previous run's log becomes the kept copy (replacing the one before
// it), so that what happened before a restart survives one restart. Only a
// file is moved: whatever else stands at either name is left alone, and
// the log is then emptied in place as before.
void keepPreviousLog(const QString &folder)
{
    const QString log = QString(kLogPath).arg(folder);
    const QString previous = QString(kPreviousLogPath).arg(folder);
    if (!QFileInfo(log).isFile() || QFileInfo(previous).isDir())
        return;
    // Neither name may be another user's link or file: the move would carry
    // it, or replace a file of theirs.
    for (const QString &name : {log, previous}) {
        const std::string refusal = platform::ownFileRefusal(name.toStdString());
        if (!refusal.empty()) {
            qWarning().noquote() << "Previous launcher log not kept:" << QString::fromStdString(refusal);
            return;
        }
    }
    QFile::remove(previous);
    QFile::rename(log, previous);
}

// Where the start decided (see platform/files/filelayout.h); beside the executable
// when nothing was decided.
QString launcherLogFolder()
{
    if (const platform::FileLayout *layout = platform::fileLayout())
        return QString::fromStdString(layout->launcherLogFolder);
    return QCoreApplication::applicationDirPath();
}

}  // namespace

// The log belongs to this run alone: it starts empty at each start of the
// program, once the previous run's log has been kept.
CheckThread::CheckThread()
    : QThread(nullptr), logFile(nullptr)
{
    const QString folder = launcherLogFolder();
    keepPreviousLog(folder);
    logFile = new QFile;
    // Opened without following a link: a refused name drops the log, which
    // then goes nowhere.
    std::string problem;
    if (std::FILE *file = platform::openOwnFile(QString(kLogPath).arg(folder).toStdString(), false, &problem)) {
        logFile->open(file, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle);
    } else {
        qWarning().noquote() << "Launcher log dropped:" << QString::fromStdString(problem);
        logFile->setFileName(QProcess::nullDevice());
        logFile->open(QIODevice::WriteOnly);
    }
}

CheckThread::~CheckThread() = default;

// Runs for the life of the program. A list window that is destroyed (in the
// tests) asks it to stop first, so it never reaches a link or catalogue that is gone.
// Requests are served at most one per pass interval; an idle listener sleeps
// until bytes arrive, so a request is served as soon as its frame is whole.
// While a search for the display holds the gate the listener leaves the link
// alone, so that the probe's answer is not taken from it.
void CheckThread::run()
{
    QTextStream log(logFile);
    while (!isInterruptionRequested()) {
        if (!link || !catalogue) {
            msleep(kPassIntervalMs);
            continue;
        }
        LinkTurn turn(gate, kPassIntervalMs);
        if (!turn)
            continue;  // a search still has the link
        if (serveOneRequest(link, catalogue, log)) {
            turn.end();
            msleep(kPassIntervalMs);
        } else {
            waitForText(link, kPassIntervalMs);
        }
    }
}

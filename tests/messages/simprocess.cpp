/*
 * Runs the display simulator as a child process and lets a test read what it did. The constructor
 * sends both the JSON events and the printed output to files in the object's own temporary folder,
 * so events() and output() can be called at any time without draining a pipe. waitReady() and
 * waitForEvents() poll those events, and the destructor ends the child before the folder goes.
 */
#include "simprocess.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QThread>

SimProcess::SimProcess(const QString &linkPath, const QStringList &options)
{
    proc.setProgram(QStringLiteral(DISPLAY_SIM_PATH));
    proc.setArguments(QStringList{"--pty", linkPath, "--json", dir.filePath("events.jsonl")} + options);
    proc.setProcessChannelMode(QProcess::MergedChannels);
    proc.setStandardOutputFile(dir.filePath("output.txt"));
    proc.start();
}

SimProcess::~SimProcess()
{
    if (proc.state() == QProcess::NotRunning)
        return;
    proc.terminate();
    // kill() is for a child that ignores the polite request; the second wait lets it end before
    // the QProcess is destroyed.
    if (!proc.waitForFinished(5000)) {
        proc.kill();
        proc.waitForFinished(5000);
    }
}

bool SimProcess::waitReady(int timeoutMs)
{
    // The limit applies to each of the two waits, so this can take up to twice timeoutMs.
    if (!proc.waitForStarted(timeoutMs))
        return false;
    return waitForEvents(QStringLiteral("ready"), 1, timeoutMs).size() == 1;
}

QList<QJsonObject> SimProcess::events(const QString &event) const
{
    QList<QJsonObject> found;
    QFile file(dir.filePath("events.jsonl"));
    if (!file.open(QIODevice::ReadOnly))
        return found;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine();
        if (!line.endsWith('\n'))
            break;  // still being written
        const QJsonObject record = QJsonDocument::fromJson(line).object();
        if (event.isEmpty() || record.value("event").toString() == event)
            found << record;
    }
    return found;
}

QList<QJsonObject> SimProcess::waitForEvents(const QString &event, int count, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        // The file is read again from its start, so `count` is a total since the simulator began,
        // not a number of new events.
        const QList<QJsonObject> found = events(event);
        if (found.size() >= count || clock.elapsed() > timeoutMs
            || proc.state() == QProcess::NotRunning)
            return found;
        QThread::msleep(20);
    }
}

QByteArray SimProcess::output() const
{
    QFile file(dir.filePath("output.txt"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The display simulator as a child process of a test: started on a pty whose
// link is `linkPath`, its events read back from its JSON lines, and always
// stopped (and waited for) when the object goes away.
#pragma once

#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

class SimProcess
{
public:
    SimProcess(const QString &linkPath, const QStringList &options);
    ~SimProcess();

    // True once the simulator reports that its line exists.
    bool waitReady(int timeoutMs = 10000);
    // Events written so far, only those named `event` when one is given.
    QList<QJsonObject> events(const QString &event = QString()) const;
    // Waits until at least `count` events named `event` are written; returns
    // what there is when the time is up or the simulator has ended.
    QList<QJsonObject> waitForEvents(const QString &event, int count, int timeoutMs);
    // What it printed, for failure messages.
    QByteArray output() const;

    QProcess &process() { return proc; }

private:
    QTemporaryDir dir;
    QProcess proc;
};

// The running instance's status for the accounts its channel does not serve
// (a monitoring agent that runs as the system account, another user): a small
// file beside the launcher log that holds the answer `--status` gives, when
// that answer last changed, and which process wrote it. The process ends
// without removing it (Exit ends it at once), so a reader tells a file whose
// writer has ended by the writer's id and start time.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QTimer>

inline const char *const kStatusFileName = "ops_status.txt";

// What the file holds, one "key=value" line each, in UTF-8:
//   line=COM3 connected                the line of --status
//   code=0                             its exit status
//   changed=2025-01-31T08:15:02.120Z   when the answer last changed (UTC)
//   pid=4242                           the writer's process id
//   started=133828065021234567         the writer's start time (platform/process/processstart.h)
struct StatusRecord {
    QString line;
    int code = 0;
    QDateTime changed;
    qint64 pid = 0;
    QString started;
};

// Keeps the file of the running instance. Writes only when the answer
// changes, so that it costs nothing while the link rests; each write replaces
// the file whole (QSaveFile), so that a reader never sees half of one. A
// write that fails (on Windows, a reader that holds the file without sharing
// it for deletion) is tried again until it succeeds. A name another user
// could have planted (platform/files/ownfile.h) is not written at all.
class StatusFileWriter
{
public:
    // The file in `folder`, written as this process.
    explicit StatusFileWriter(const QString &folder);

    // Records the instance's answer to "status" ("<code>\t<line>") when it
    // differs from the one recorded last.
    void record(const QString &answer);

private:
    void write();

    QString filePath;
    StatusRecord current;
    QString recordedAnswer;
    // A reader that holds the file open without sharing it for deletion
    // (Windows) makes the replacement fail: the write is tried again later,
    // each time a little later, until it succeeds.
    QTimer retry;
    int nextRetryMs = 0;
    bool failureReported = false;
};

enum class StatusFreshness {
    Missing,     // no file, or one that is not the instance's
    Current,     // its writer still runs
    Stale,       // its writer has ended: killed, crashed or ended through Exit
    Unverified,  // its writer's process may not be looked at by this user
    Untrusted,   // not written by the process it names, or where others may write (see problem)
};

struct StatusReading {
    StatusFreshness freshness = StatusFreshness::Missing;
    StatusRecord record;
    QString problem;  // with Untrusted: why, one line
};

// Reads the file in `folder` and tells whether its writer still runs. The
// file is trusted only when its owner is the one its writer's process makes
// files as, and neither it nor its folder lets anyone but that owner,
// root/SYSTEM and the Administrators write. It is opened shared for deletion
// (Windows), so that reading it never keeps the writer from replacing it.
StatusReading readStatusFile(const QString &folder);

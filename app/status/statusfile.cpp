#include "statusfile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QList>
#include <QSaveFile>
#include <QtDebug>

#include "platform/process/processstart.h"

namespace {

// A failed replacement is tried again this often, this far apart: a reader
// holds the file for far less than the whole.
constexpr int kRetries = 20;
constexpr int kRetryIntervalMs = 250;

QString startTimeOf(qint64 pid)
{
    const platform::ProcessStart start = platform::processStart(pid);
    return start.lookup == platform::ProcessLookup::Running ? QString::fromStdString(start.time) : QString();
}

QByteArray formatStatusRecord(const StatusRecord &record)
{
    QByteArray text;
    text += "line=" + record.line.toUtf8() + '\n';
    text += "code=" + QByteArray::number(record.code) + '\n';
    text += "changed=" + record.changed.toUTC().toString(Qt::ISODateWithMs).toUtf8() + '\n';
    text += "pid=" + QByteArray::number(record.pid) + '\n';
    text += "started=" + record.started.toUtf8() + '\n';
    return text;
}

// False when a key is missing or malformed.
bool parseStatusRecord(const QByteArray &text, StatusRecord *record)
{
    StatusRecord parsed;
    int found = 0;
    bool valid = true;
    for (QByteArray line : text.split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        const int equals = line.indexOf('=');
        if (equals < 0)
            continue;
        const QByteArray key = line.left(equals);
        const QString value = QString::fromUtf8(line.mid(equals + 1));
        bool ok = true;
        if (key == "line") {
            parsed.line = value;
        } else if (key == "code") {
            parsed.code = value.toInt(&ok);
        } else if (key == "changed") {
            parsed.changed = QDateTime::fromString(value, Qt::ISODateWithMs);
            ok = parsed.changed.isValid();
        } else if (key == "pid") {
            parsed.pid = value.toLongLong(&ok);
            ok = ok && parsed.pid > 0;
        } else if (key == "started") {
            parsed.started = value;
            ok = !value.isEmpty();
        } else {
            continue;
        }
        valid = valid && ok;
        ++found;
    }
    if (found != 5 || !valid)
        return false;
    *record = parsed;
    return true;
}

}  // namespace

StatusFileWriter::StatusFileWriter(const QString &folder)
    : filePath(QDir(folder).filePath(QLatin1String(kStatusFileName)))
{
    current.pid = QCoreApplication::applicationPid();
    current.started = startTimeOf(current.pid);
    retry.setSingleShot(true);
    retry.setInterval(kRetryIntervalMs);
    QObject::connect(&retry, &QTimer::timeout, [this] { write(); });
}

void StatusFileWriter::record(const QString &answer)
{
    if (answer == recordedAnswer)
        return;
    recordedAnswer = answer;
    const int tab = answer.indexOf(QLatin1Char('\t'));
    current.code = answer.left(tab).toInt();
    current.line = answer.mid(tab + 1);
    current.changed = QDateTime::currentDateTimeUtc();
    retriesLeft = kRetries;
    retry.stop();
    write();
}

void StatusFileWriter::write()
{
    QSaveFile file(filePath);
    if (file.open(QIODevice::WriteOnly) && file.write(formatStatusRecord(current)) >= 0 && file.commit()) {
        failureReported = false;
        return;
    }
    if (retriesLeft-- > 0) {
        retry.start();
        return;
    }
    if (!failureReported) {
        failureReported = true;
        qWarning().noquote() << "Status file not written:" << filePath << "(" + file.errorString() + ")";
    }
}

StatusReading readStatusFile(const QString &folder)
{
    StatusReading reading;
    QFile file(QDir(folder).filePath(QLatin1String(kStatusFileName)));
    // The file is a few lines; anything much larger is not the instance's.
    if (!file.open(QIODevice::ReadOnly) || !parseStatusRecord(file.read(4096), &reading.record))
        return reading;
    const platform::ProcessStart writer = platform::processStart(reading.record.pid);
    switch (writer.lookup) {
    case platform::ProcessLookup::Running:
        reading.freshness = QString::fromStdString(writer.time) == reading.record.started ? StatusFreshness::Current
                                                                                         : StatusFreshness::Stale;
        break;
    case platform::ProcessLookup::Gone:
        reading.freshness = StatusFreshness::Stale;
        break;
    case platform::ProcessLookup::Hidden:
        reading.freshness = StatusFreshness::Unverified;
        break;
    }
    return reading;
}

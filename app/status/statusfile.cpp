#include "statusfile.h"

#include <algorithm>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QList>
#include <QSaveFile>
#include <QtDebug>

#include "platform/files/ownfile.h"
#include "platform/process/processstart.h"

namespace {

// A failed replacement is tried again, first this far apart, then, while it
// keeps failing, at most this far apart: until it succeeds, since the writer
// writes nothing at rest and would otherwise leave an outdated file behind.
constexpr int kRetryIntervalMs = 250;
constexpr int kLongestRetryIntervalMs = 2000;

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
    retry.stop();
    nextRetryMs = kRetryIntervalMs;
    write();
}

void StatusFileWriter::write()
{
    // QSaveFile would write through another user's link at the name, or in
    // a folder where others could plant one: such a name is not used at all.
    const std::string refusal = platform::ownFileRefusal(filePath.toStdString());
    if (!refusal.empty()) {
        if (!failureReported)
            qWarning().noquote() << "Status file refused:" << QString::fromStdString(refusal);
        failureReported = true;
        return;
    }
    // Unbuffered: a buffered save writes its bytes only while it commits,
    // and then renames the file into place whether they were written or not
    // (a full disk left an empty file, taken for written, never tried again).
    const QByteArray text = formatStatusRecord(current);
    QSaveFile file(filePath);
    if (file.open(QIODevice::WriteOnly | QIODevice::Unbuffered) && file.write(text) == text.size() && file.commit()) {
        if (failureReported)
            qInfo().noquote() << "Status file written again:" << filePath;
        failureReported = false;
        return;
    }
    if (!failureReported) {
        failureReported = true;
        qWarning().noquote() << "Status file not written, trying again until it is:" << filePath
                             << "(" + file.errorString() + ")";
    }
    retry.start(nextRetryMs);
    nextRetryMs = std::min(nextRetryMs * 2, kLongestRetryIntervalMs);
}

StatusReading readStatusFile(const QString &folder)
{
    StatusReading reading;
    const QString path = QDir(folder).filePath(QLatin1String(kStatusFileName));
    // The file is a few lines; anything much larger is not the instance's.
    const platform::OwnedFileRead file = platform::readOwnedFile(path.toStdString(), 4096);
    if (!file.opened
        || !parseStatusRecord(QByteArray(file.bytes.data(), int(file.bytes.size())), &reading.record))
        return reading;
    const platform::ProcessStart writer = platform::processStart(reading.record.pid);
    // Anyone may name a running process: only its own user can have written
    // the file, in a place where no one else may write.
    QString distrust = QString::fromStdString(file.problem);
    if (distrust.isEmpty() && writer.lookup == platform::ProcessLookup::Running && !writer.owner.empty()
        && writer.owner != file.owner)
        distrust = QStringLiteral("%1 belongs to %2, not to %3, who runs process %4")
                       .arg(path, QString::fromStdString(file.owner), QString::fromStdString(writer.owner))
                       .arg(reading.record.pid);
    // A writer whose user cannot be looked at is trusted only with a file
    // that the system or its administrators own.
    if (distrust.isEmpty() && writer.lookup != platform::ProcessLookup::Gone && writer.owner.empty()
        && !platform::isSystemOwner(file.owner))
        distrust = QStringLiteral("%1 belongs to %2, and whom process %3 runs as cannot be told")
                       .arg(path, QString::fromStdString(file.owner))
                       .arg(reading.record.pid);
    if (!distrust.isEmpty()) {
        reading.freshness = StatusFreshness::Untrusted;
        reading.problem = distrust;
        return reading;
    }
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

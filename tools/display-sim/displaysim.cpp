/*
 * Turns the raw byte stream of a serial line into reported frames, and texts into paced, framed
 * output. Received blocks collect in one buffer, which is cut at frame headers; a verified probe
 * word found there schedules an answer through the same sending path that launch requests use.
 * Noise, failed frames and stalled frames are reported too, so bytes taken from the buffer leave a
 * trace in the output. Both directions end in one reporting function that writes a text line and,
 * if a JSON file was opened beforehand, a matching record. Everything runs from signals and timers
 * of the event loop, so the shared buffer and message state need no locking.
 */
#include "displaysim.h"

#include <QJsonDocument>
#include <QRandomGenerator>

#include "link/frame.h"
#include "messages/hextext.h"
#include "messages/textlink.h"
#include "receivedframe.h"
#include "serialline.h"

namespace {
// A frame whose remaining bytes stop coming for this long is reported and dropped.
constexpr int kIncompleteFrameMs = 500;

// The text in double quotes, with quotes, backslashes and control characters
// escaped so that every received text stays on one line.
QString quoted(const QString &text)
{
    QString result = QStringLiteral("\"");
    for (const QChar c : text) {
        if (c == QLatin1Char('"') || c == QLatin1Char('\\'))
            result += QLatin1Char('\\') + c;
        else if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            result += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        else
            result += c;
    }
    return result + QLatin1Char('"');
}

QString stamp(qint64 ms)
{
    // The number is right-aligned to eight places so that the texts behind it line up; 42 is
    // printed with six spaces before it.
    return QStringLiteral("[%1 ms]").arg(ms, 8);
}
}

DisplaySim::DisplaySim(SerialLine *line, const SimOptions &options, QObject *parent)
    : QObject(parent), line(line), options(options), out(stdout)
{
    // The silent period at the start is measured from here, while the time stamps in the reports
    // come from the line's own clock.
    sinceStart.start();
    incompleteTimer.setSingleShot(true);
    incompleteTimer.setInterval(kIncompleteFrameMs);
    connect(&incompleteTimer, &QTimer::timeout, this, &DisplaySim::dropIncomplete);
    connect(line, &SerialLine::received, this, &DisplaySim::onReceived);
    connect(line, &SerialLine::failed, this, [this](const QString &message) {
        report(QStringLiteral("line error: %1").arg(message),
               {{"event", "error"}, {"message", message}});
    });
}

bool DisplaySim::openJson(QString *error)
{
    // Without a path the file stays closed, and report() takes that as the sign to write no JSON.
    if (options.jsonPath.isEmpty())
        return true;
    json.setFileName(options.jsonPath);
    // An existing file is emptied, so it holds the events of one run. This has to happen before
    // announceReady(), or the ready event would be missing from it.
    if (!json.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
        *error = QStringLiteral("cannot write %1: %2").arg(options.jsonPath, json.errorString());
        return false;
    }
    return true;
}

void DisplaySim::announceReady()
{
    QJsonObject record{{"event", "ready"}, {"device", line->devicePath()}};
    QString where = line->devicePath();
    // A link path exists for a pseudo-terminal; with a real device the record has no "link" key
    // and the text names the device alone.
    if (!line->linkPath().isEmpty()) {
        record.insert("link", line->linkPath());
        where = QStringLiteral("%1 -> %2").arg(line->linkPath(), line->devicePath());
    }
    record.insert("probe_word", QString::fromLatin1(kProbeWord));
    report(QStringLiteral("ready %1 (probe word \"%2\")").arg(where, QString::fromLatin1(kProbeWord)),
           record);
}

// The record is taken by value, so adding the time stamp leaves the caller's object alone. Text
// and JSON share one reading of the clock and therefore show the same time.
void DisplaySim::report(const QString &text, QJsonObject record)
{
    const qint64 now = line->elapsedMs();
    // Qt::endl also flushes, which lets a script reading through a pipe see the line at once; the
    // JSON file is flushed per event for the same reason.
    out << stamp(now) << ' ' << text << Qt::endl;
    if (json.isOpen()) {
        record.insert("t_ms", now);
        json.write(QJsonDocument(record).toJson(QJsonDocument::Compact) + '\n');
        json.flush();
    }
}

void DisplaySim::requestLaunch(const QString &name)
{
    sendText(QLatin1Char('#') + name, QStringLiteral("request"));
}

void DisplaySim::sendText(const QString &text, const QString &why)
{
    // Framing works on the hex digits, not on the characters, so chunk offsets and lengths below
    // count hex digits. An empty text queues nothing and gives no "sent" event.
    const QByteArray hex = toHexText(text.toLocal8Bit().constData()).toLatin1();
    if (hex.isEmpty())
        return;
    const std::vector<FrameChunk> chunks = segmentMessage(hex.size());
    // Taken when the text is queued. The "sent" event comes after the last byte was written, so
    // the distance between start_ms and t_ms includes waiting for earlier output.
    const qint64 startMs = line->elapsedMs();
    for (size_t i = 0; i < chunks.size(); ++i) {
        const FrameChunk &chunk = chunks[i];
        QByteArray frame(kFrameSize, '\0');
        auto *bytes = reinterpret_cast<unsigned char *>(frame.data());
        buildFrame(reinterpret_cast<const unsigned char *>(hex.constData()) + chunk.offset,
                   chunk.length, chunk.index, bytes);
        // Flips one bit in the first byte behind the payload, after buildFrame() has filled the
        // frame; with 20 payload bytes that is byte 28. Header and payload stay intact, so the
        // text can still be read.
        if (options.badChecksum)
            bytes[8 + chunk.length] ^= 0x01;

        QByteArray noise;
        for (int g = 0; g < options.garbageBytes; ++g) {
            // Anything but the header's first byte, so the noise never looks like a frame start.
            unsigned char b = static_cast<unsigned char>(QRandomGenerator::global()->bounded(256));
            noise.append(char(b == kHeader0 ? 0x5A : b));
        }

        // Only the last chunk carries the callback, so a text of several frames is reported once.
        std::function<void()> done;
        if (i + 1 == chunks.size()) {
            done = [this, text, hex, why, startMs, count = int(chunks.size())] {
                report(QStringLiteral("sent %1 %2 (%3 frame%4)")
                           .arg(why, quoted(text)).arg(count).arg(count == 1 ? "" : "s"),
                       {{"event", "sent"}, {"why", why}, {"text", text},
                        {"hex", QString::fromLatin1(hex)}, {"frames", count},
                        {"start_ms", startMs}});
            };
        }

        if (options.splitPauseMs > 0) {
            // Cut between the header and the checksum, so that the frame
            // cannot be verified until its second half arrives.
            const int cut = (12 + chunk.length) / 2;
            line->send(noise + frame.left(cut));
            // The pause counts from the end of the first half on the line, because both halves go
            // through the same queue. With 20 payload bytes the cut is at 16: the header and 8
            // payload bytes go first.
            line->send(frame.mid(cut), options.splitPauseMs, done);
        } else {
            line->send(noise + frame, 0, done);
        }
    }
}

void DisplaySim::onReceived(const QByteArray &bytes)
{
    incoming += bytes;
    assemble();
}

// Frames are found by their header in the byte stream; a block of 256 bytes
// from a header is verified by its checksum.
void DisplaySim::assemble()
{
    // Each pass looks at the front of the buffer again, since one block can hold several frames or
    // parts of them. The pointer is fetched anew because removing bytes invalidates it.
    for (;;) {
        const auto *bytes = reinterpret_cast<const unsigned char *>(incoming.constData());
        const int start = findFrameStart(bytes, incoming.size(), 0);
        if (start > 0) {
            reportNoise(start);
            incoming.remove(0, start);
            continue;
        }
        if (incoming.isEmpty()) {
            incompleteTimer.stop();
            return;
        }
        if (incoming.size() < kFrameSize) {
            // Starting a running timer restarts it, so the limit applies to the silence since the
            // last block and not to the whole frame.
            incompleteTimer.start();
            return;
        }
        if (COM_CheckOnePkt(bytes) > 0) {
            takeFrame(kFrameSize);
        } else {
            // A bad frame: resume at the next header inside it, if any, so that
            // a whole frame behind a cut-off one is not lost.
            const int next = findFrameStart(bytes, kFrameSize, 2);
            takeFrame(next);
        }
    }
}

void DisplaySim::takeFrame(int size)
{
    const QByteArray frame = incoming.left(size);
    // Removed before anything is reported or scheduled, so the buffer already begins behind this
    // frame.
    incoming.remove(0, size);
    const ReceivedFrame received = readReceivedFrame(frame);
    const bool verified = received.verified;
    const int index = received.index;
    const int length = received.length;
    const QByteArray &payload = received.payload;
    const QString text = fromHexText(QString::fromLatin1(payload));

    QJsonObject record{{"event", "received"}, {"verified", verified}, {"text", text},
                       {"hex", QString::fromLatin1(payload)}, {"index", index},
                       {"length", length}, {"frame", QString::fromLatin1(frame.toHex())}};
    QString summary = QStringLiteral("received %1 (%2, index %3, %4 payload bytes)")
                       .arg(quoted(text), verified ? QStringLiteral("verified")
                                                   : QStringLiteral("NOT VERIFIED"))
                       .arg(index)
                       .arg(length);

    if (verified) {
        // A message longer than one frame continues with the next index after a full frame.
        if (index != 0 && index == lastIndex + 1 && lastPayload == kMaxPayload)
            message += text;
        else
            message = text;
        lastIndex = index;
        lastPayload = length;
        record.insert("message", message);
        if (message != text)
            summary += QStringLiteral(", message so far %1").arg(quoted(message));
    } else {
        // With -1 no index other than 0 can count as the next one, so after a failed frame the
        // following text starts a new message instead of being joined across the gap.
        lastIndex = -1;
    }
    report(summary, record);

    // A controller still booting, in standby or updating its firmware hears
    // the probe but does not answer yet.
    const bool awake = sinceStart.elapsed() >= options.silentForMs;
    // The silent period is checked when the probe arrives, not when the answer is due: with 3000
    // ms of silence, a probe at 2990 ms gets no answer even if the answer delay would end later.
    if (verified && index == 0 && text == QLatin1String(kProbeWord) && options.answerProbe && awake) {
        const QString answer = options.answerText;
        QTimer::singleShot(options.answerDelayMs, Qt::PreciseTimer, this,
                           [this, answer] { sendText(answer, QStringLiteral("answer")); });
    }
}

void DisplaySim::dropIncomplete()
{
    if (incoming.isEmpty())
        return;
    const int count = incoming.size();
    incoming.clear();
    report(QStringLiteral("dropped an incomplete frame (%1 bytes, then nothing for %2 ms)")
               .arg(count).arg(kIncompleteFrameMs),
           {{"event", "incomplete"}, {"length", count}});
}

// Must run before the caller removes the bytes, because it reads them from the front of the
// buffer.
void DisplaySim::reportNoise(int count)
{
    report(QStringLiteral("ignored %1 bytes that are no frame").arg(count),
           {{"event", "noise"}, {"length", count},
            {"raw", QString::fromLatin1(incoming.left(count).toHex())}});
}

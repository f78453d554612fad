// A display at the far end of a pseudo-terminal, for the bring-up and sending
// tests: it answers the probe once from a thread of its own, or stays silent.
#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>
#include <QVector>

#include <atomic>
#include <thread>

#include "frame.h"
#include "ptypeer.h"
#include "textlink.h"

// Four lower-case hexadecimal digits per UTF-16 code unit, written out here
// independently of the program's encoder.
inline QByteArray hexOf(const QString &text)
{
    QByteArray hex;
    for (const QChar unit : text)
        hex += QByteArray::number(unit.unicode(), 16).rightJustified(4, '0');
    return hex;
}

// The frames, byte for byte, that carry `text` over the line.
inline QVector<QByteArray> framesOf(const QString &text)
{
    const QByteArray payload = hexOf(text);
    QVector<QByteArray> frames;
    for (const FrameChunk &chunk : segmentMessage(payload.size()))
        frames << makeFrame(payload.mid(chunk.offset, chunk.length), chunk.index);
    return frames;
}

class AnsweringPeer
{
public:
    explicit AnsweringPeer(const QString &linkPath) : peer(linkPath)
    {
        responder = std::thread([this] {
            const QByteArray probe = peer.readExactly(kFrameSize, 10000);
            probeSeen = probe == framesOf(QString::fromLatin1(kProbeWord)).value(0);
            if (probeSeen)
                peer.write(probe);
        });
    }
    ~AnsweringPeer() { join(); }
    void join()
    {
        if (responder.joinable())
            responder.join();
    }

    PtyPeer peer;
    std::atomic<bool> probeSeen {false};

private:
    std::thread responder;
};

// Reads whole frames as they arrive, noting when each one was complete.
struct ReceivedFrame {
    QByteArray bytes;
    qint64 atMs;
};

inline QVector<ReceivedFrame> readFrames(PtyPeer &peer, int count, int timeoutMs)
{
    QVector<ReceivedFrame> frames;
    QElapsedTimer clock;
    clock.start();
    while (frames.size() < count && clock.elapsed() < timeoutMs) {
        const QByteArray frame = peer.readExactly(kFrameSize, int(timeoutMs - clock.elapsed()));
        if (frame.isEmpty())
            break;
        frames << ReceivedFrame {frame, clock.elapsed()};
    }
    return frames;
}

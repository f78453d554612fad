// A megabyte of garbage on the line, then good frames, through the link as
// the listener uses it: a reader thread of the device fills the ring, and a
// consumer thread takes frames with immediate reads, sleeping until bytes
// arrive. Every good frame after the garbage must come out, in order, and the
// ring must stay consistent.
#include <QtTest>

#include <atomic>
#include <mutex>
#include <random>
#include <thread>

#include "link/comdevice.h"
#include "link/frame.h"
#include "link/opscom.h"
#include "tests/fixtures/ptypeer.h"

namespace {

constexpr int kGarbageBytes = 1024 * 1024;
constexpr int kGoodFrames = 30;
// The peer gives up on a write the line has not taken within 5 s.
constexpr int kWriteChunk = 16 * 1024;

// Garbage that looks like the line's traffic: random bytes, bare headers,
// frames cut short before their checksum, frames with a wrong checksum, and
// runs of 0xAA. It ends in a frame cut short, so that the first good frame
// follows a header that never completes.
QByteArray garbage(int size)
{
    std::mt19937 random(20240611);
    const auto below = [&](int n) { return int(random() % unsigned(n)); };
    QByteArray bytes;
    bytes.reserve(size + kFrameSize);
    while (bytes.size() < size - kFrameSize) {
        QByteArray payload(1 + below(kMaxPayload), '\0');
        for (char &b : payload)
            b = char(random());
        QByteArray frame = makeFrame(payload, below(256));
        switch (below(5)) {
        case 0:  // random bytes
            for (int i = below(600); i > 0; --i)
                bytes += char(random());
            break;
        case 1:  // a bare header
            bytes += "\xAA\x55";
            break;
        case 2:  // cut before its checksum is complete
            bytes += frame.left(2 + below(8 + payload.size()));
            break;
        case 3:  // a wrong checksum
            frame[8 + payload.size()] = char(frame[8 + payload.size()] ^ (1 + below(255)));
            bytes += frame;
            break;
        default:
            bytes += QByteArray(1 + below(8), '\xAA');
            break;
        }
    }
    bytes += QByteArray(size - bytes.size(), '\0');
    bytes.replace(size - 100, 100, makeFrame(QByteArray(200, 'x')).left(100));
    return bytes;
}

}  // namespace

class TestGarbage : public QObject
{
    Q_OBJECT
private slots:
    void goodFramesAfterAMegabyteOfGarbageAreAllDelivered()
    {
        PortsFolder ports;
        PtyPeer peer(ports.portPath(3));
        OPSCOM link;
        QCOMPARE(link.Open(QStringLiteral("COM3")), 0);

        std::mutex lock;
        QList<QByteArray> delivered;
        std::atomic<bool> run {true};
        std::thread consumer([&] {
            unsigned char payload[kFrameSize];
            while (run) {
                const int n = link.Read(payload, sizeof payload, 0);
                if (n > 0) {
                    std::lock_guard<std::mutex> guard(lock);
                    delivered << QByteArray(reinterpret_cast<char *>(payload), n);
                } else {
                    link.WaitForData(50);
                }
            }
        });
        // Stops the consumer however the test ends.
        struct Stop {
            std::atomic<bool> &run;
            std::thread &consumer;
            ~Stop()
            {
                run = false;
                if (consumer.joinable())
                    consumer.join();
            }
        } stop {run, consumer};
        const auto deliveredNow = [&] {
            std::lock_guard<std::mutex> guard(lock);
            return delivered;
        };

        // Written as fast as the line takes it; then wait until the device
        // has read all of it, so that the good frames follow at a line's pace.
        const QByteArray junk = garbage(kGarbageBytes);
        for (int at = 0; at < junk.size(); at += kWriteChunk)
            QVERIFY(peer.write(junk.mid(at, kWriteChunk)));
        QTRY_VERIFY_WITH_TIMEOUT(link.device()->storedTotal() >= kGarbageBytes, 120000);
        QTest::qWait(300);
        // Garbage is not meant to hold a whole valid frame, but should it, that
        // frame was rightly delivered: only what follows the garbage counts.
        const int fromGarbage = deliveredNow().size();
        if (fromGarbage > 0)
            qWarning("the garbage held %d valid frames", fromGarbage);

        QList<QByteArray> expected;
        for (int i = 0; i < kGoodFrames; ++i) {
            expected << QString("good frame %1").arg(i).toLatin1();
            QVERIFY(peer.writePaced(makeFrame(expected.last(), i)));
        }
        QTRY_VERIFY_WITH_TIMEOUT(deliveredNow().size() >= fromGarbage + kGoodFrames, 10000);
        QTest::qWait(200);  // nothing more may come

        run = false;
        consumer.join();
        link.Close();  // stops the reader: the ring can be looked at
        QCOMPARE(delivered.mid(fromGarbage), expected);

        const ReceiveRing &ring = link.device()->ring();
        QVERIFY(ring.unread() >= 0 && ring.unread() < kFrameSize);
        QCOMPARE((ring.readPosition() + ring.unread()) % ReceiveRing::kSize, ring.writePosition());
        QCOMPARE(link.device()->storedTotal(), qulonglong(kGarbageBytes + kGoodFrames * kFrameSize));
    }
};

QTEST_GUILESS_MAIN(TestGarbage)
#include "tst_fault_garbage.moc"

// The reader thread, a taking thread and reopening on a third thread, for a
// few seconds: no byte lost or taken twice while the port stays open, and
// every take a piece of what was sent. Each taking thread keeps what it took
// to itself until it has ended; the test watches only an atomic count.
#include <QtTest>

#include <atomic>
#include <thread>

#include "link/comdevice.h"
#include "link/frame.h"
#include "link/opscom.h"
#include "tests/fixtures/ptypeer.h"

namespace {
// A stream in which each byte tells the next one: (b + 1) % kCycle.
constexpr int kCycle = 251;
QByteArray countingStream(int size, int first = 0)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = char((first + i) % kCycle);
    return bytes;
}
bool isRunOfTheStream(const unsigned char *bytes, int n)
{
    for (int i = 1; i < n; ++i)
        if (bytes[i] != (bytes[i - 1] + 1) % kCycle)
            return false;
    return n == 0 || bytes[0] < kCycle;
}
}  // namespace

class TestLinkThreads : public QObject
{
    Q_OBJECT
private slots:
    void streamSurvivesConcurrentTakes()
    {
        PortsFolder ports;
        PtyPeer peer(ports.portPath(3));
        COMDevice device;
        QCOMPARE(device.OpenCom("COM3", 115200, 8, '1', 'N'), 0);

        // Twice the line's rate: the ring then covers over 100 ms in which the
        // taking thread gets no processor, more than a loaded machine takes.
        constexpr int kTotal = 100000;
        std::atomic<bool> done {false};
        std::atomic<int> takenCount {0};
        QByteArray got;  // the taker's alone until it has ended
        std::thread taker([&] {
            unsigned char buffer[300];
            while (!done) {
                const int n = device.ReadCom(buffer, 1 + int(got.size() % 290));
                if (n > 0) {
                    got.append(reinterpret_cast<char *>(buffer), n);
                    takenCount += n;
                }
            }
        });
        QByteArray sent;
        for (int i = 0; i < kTotal; ++i)
            sent.append(char((i * 7 + i / 251) & 0xff));
        QVERIFY(peer.writePaced(sent, 2 * PtyPeer::kLineBytesPerMs));
        (void)QTest::qWaitFor([&] { return device.unreadCount() == 0 && takenCount >= kTotal - 4; }, 5000);
        done = true;
        taker.join();
        // The last few bytes may stay below the five-byte minimum of a take.
        QVERIFY(got.size() >= kTotal - 4);
        QCOMPARE(got, sent.left(got.size()));
        device.CloseCom();
    }

    void reopeningWhileTakingStaysConsistent()
    {
        PortsFolder ports;
        PtyPeer peer(ports.portPath(3));
        COMDevice device;
        QCOMPARE(device.OpenCom("COM3", 115200, 8, '1', 'N'), 0);
        std::atomic<bool> done {false};
        std::atomic<long> taken {0};
        std::atomic<bool> badTake {false};
        std::thread taker([&] {
            unsigned char buffer[256];
            while (!done) {
                const int n = device.ReadCom(buffer, 256);
                // A reopen empties the ring, so bytes may be lost between
                // takes; within one take they follow each other as sent.
                if (!(n == -1 || (n >= 5 && n <= 256 && isRunOfTheStream(buffer, n))))
                    badTake = true;
                if (n > 0)
                    taken += n;
            }
        });
        std::thread writer([&] {
            int next = 0;
            while (!done) {
                peer.write(countingStream(500, next));
                next = (next + 500) % kCycle;
                QThread::msleep(2);
            }
        });
        QElapsedTimer clock;
        clock.start();
        int reopens = 0;
        while (clock.elapsed() < 3000) {
            QCOMPARE(device.OpenCom("COM3", 115200, 8, '1', 'N'), 0);
            ++reopens;
            QThread::msleep(20);
            QVERIFY(device.unreadCount() >= 0 && device.unreadCount() <= ReceiveRing::kSize);
        }
        done = true;
        taker.join();
        writer.join();
        device.CloseCom();
        QVERIFY(!badTake);
        QVERIFY(reopens > 10);
        QVERIFY(taken > 0);
    }

    // The endpoint's frame search, which looks at the ring without taking and
    // then drops or takes, against the reader storing at twice the line's
    // rate: every frame arrives once, whole and in order.
    void framesSurviveConcurrentPeekAndSkip()
    {
        PortsFolder ports;
        PtyPeer peer(ports.portPath(3));
        OPSCOM link;
        QCOMPARE(link.Open(QStringLiteral("COM3")), 0);

        constexpr int kFrames = 200;
        QList<QByteArray> expected;
        QByteArray sent;
        for (int i = 0; i < kFrames; ++i) {
            const QByteArray payload = countingStream(1 + (i * 37) % kMaxPayload, i);
            expected << payload;
            sent += makeFrame(payload, i);
            if (i % 3 == 0)
                sent += QByteArray::fromHex("00aa5a55");  // noise between frames now and then
        }
        std::atomic<bool> done {false};
        std::atomic<int> framesTaken {0};
        QList<QByteArray> got;  // the taker's alone until it has ended
        std::thread taker([&] {
            unsigned char buffer[1024];
            while (!done) {
                const int n = link.Read(buffer, sizeof buffer, 0);
                if (n > 0) {
                    got << QByteArray(reinterpret_cast<char *>(buffer), n);
                    ++framesTaken;
                }
            }
        });
        QVERIFY(peer.writePaced(sent, 2 * PtyPeer::kLineBytesPerMs));
        (void)QTest::qWaitFor([&] { return framesTaken >= kFrames; }, 5000);
        done = true;
        taker.join();
        link.Close();
        QCOMPARE(got.size(), expected.size());
        QCOMPARE(got, expected);
    }
};

QTEST_GUILESS_MAIN(TestLinkThreads)
#include "tst_linkthreads.moc"

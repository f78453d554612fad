// The reader thread, a taking thread and reopening on a third thread, for a
// few seconds: no byte lost or taken twice while the port stays open.
#include <QtTest>

#include <atomic>
#include <thread>

#include "comdevice.h"
#include "ptypeer.h"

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
        QByteArray got;
        std::thread taker([&] {
            unsigned char buffer[300];
            while (!done) {
                const int n = device.ReadCom(buffer, 1 + int(got.size() % 290));
                if (n > 0)
                    got.append(reinterpret_cast<char *>(buffer), n);
            }
        });
        QByteArray sent;
        for (int i = 0; i < kTotal; ++i)
            sent.append(char((i * 7 + i / 251) & 0xff));
        QVERIFY(peer.writePaced(sent, 2 * PtyPeer::kLineBytesPerMs));
        (void)QTest::qWaitFor([&] { return device.unreadCount() == 0 && got.size() >= kTotal - 4; }, 5000);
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
                if (!(n == -1 || (n >= 5 && n <= 256)))
                    badTake = true;
                if (n > 0)
                    taken += n;
            }
        });
        std::thread writer([&] {
            const QByteArray chunk(500, 'z');
            while (!done) {
                peer.write(chunk);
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
};

QTEST_GUILESS_MAIN(TestLinkThreads)
#include "tst_linkthreads.moc"

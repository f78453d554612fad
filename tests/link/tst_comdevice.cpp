// The receive ring and the device's take rules, over a pseudo-terminal.
#include <QtTest>

#include <fcntl.h>
#include <unistd.h>

#include "link/comdevice.h"
#include "tests/fixtures/ptypeer.h"

namespace {
QByteArray counting(int n, int from = 0)
{
    QByteArray bytes;
    for (int i = 0; i < n; ++i)
        bytes.append(char((from + i) & 0xff));
    return bytes;
}

const unsigned char *bytesOf(const QByteArray &b) { return reinterpret_cast<const unsigned char *>(b.constData()); }

// Waits until the reader thread has moved `n` bytes into the ring.
bool waitUnread(COMDevice &device, int n)
{
    return QTest::qWaitFor([&] { return device.unreadCount() >= n; }, 2000);
}
}  // namespace

class TestComDevice : public QObject
{
    Q_OBJECT
private slots:
    void ringWrapsOnStoreAndTake()
    {
        ReceiveRing ring;
        ring.resetAt(2950);
        QCOMPARE(ring.store(bytesOf(counting(100)), 100), 100);
        QCOMPARE(ring.writePosition(), 50);
        QCOMPARE(ring.unread(), 100);

        unsigned char out[100];
        QCOMPARE(ring.take(out, 100), 100);
        QCOMPARE(QByteArray(reinterpret_cast<char *>(out), 100), counting(100));
        QCOMPARE(ring.readPosition(), 50);
        QCOMPARE(ring.unread(), 0);

        ring.resetAt(2900);
        ring.store(bytesOf(counting(100)), 100);  // ends exactly at the ring's end
        QCOMPARE(ring.writePosition(), 0);
    }

    void fullRingDropsNewBytesAndStaysConsistent()
    {
        ReceiveRing ring;
        ring.resetAt(1234);
        QCOMPARE(ring.store(bytesOf(counting(2990)), 2990), 2990);
        QCOMPARE(ring.store(bytesOf(counting(20, 2990)), 20), 10);
        QCOMPARE(ring.unread(), ReceiveRing::kSize);
        QCOMPARE(ring.writePosition(), ring.readPosition());

        QByteArray all(ReceiveRing::kSize, '\0');
        QCOMPARE(ring.take(reinterpret_cast<unsigned char *>(all.data()), 5000), ReceiveRing::kSize);
        QCOMPARE(all, counting(3000));
    }

    void takeRulesOverALivePort()
    {
        PortsFolder ports;
        PtyPeer peer(ports.portPath(3));
        COMDevice device;
        QCOMPARE(device.OpenCom("COM3", 115200, 8, '1', 'N'), 0);
        unsigned char out[1024];

        // Fewer than five bytes: the take waits about 10 ms and leaves them.
        peer.write(counting(4));
        QVERIFY(waitUnread(device, 4));
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(device.ReadCom(out, 1024), -1);
        QVERIFY(clock.elapsed() >= 9);
        QVERIFY(clock.elapsed() < 500);
        QCOMPARE(device.unreadCount(), 4);

        // The fifth byte releases all five.
        peer.write(counting(1, 4));
        QVERIFY(waitUnread(device, 5));
        QCOMPARE(device.ReadCom(out, 1024), 5);
        QCOMPARE(QByteArray(reinterpret_cast<char *>(out), 5), counting(5));

        // A take of 256 with 300 waiting leaves 44.
        peer.write(counting(300));
        QVERIFY(waitUnread(device, 300));
        QCOMPARE(device.ReadCom(out, 256), 256);
        QCOMPARE(QByteArray(reinterpret_cast<char *>(out), 256), counting(256));
        QCOMPARE(device.unreadCount(), 44);

        // Reopening starts with an empty ring.
        QCOMPARE(device.OpenCom("COM3", 115200, 8, '1', 'N'), 0);
        QCOMPARE(device.unreadCount(), 0);

        // Bytes written go out as they are.
        const QByteArray sent = counting(256);
        QCOMPARE(device.WriteCom(bytesOf(sent), sent.size()), 1);
        QCOMPARE(peer.readExactly(256, 2000), sent);
        QCOMPARE(device.CloseCom(), 0);
    }

    void closedAndFailedDevices()
    {
        PortsFolder ports;
        COMDevice device;
        unsigned char out[16];
        const unsigned char byte = 1;
        QCOMPARE(device.CloseCom(), 0);  // never opened
        QCOMPARE(device.WriteCom(&byte, 1), -11);
        QCOMPARE(device.OpenCom(nullptr, 115200, 8, '1', 'N'), -8);

        QCOMPARE(device.OpenCom("COM9", 115200, 8, '1', 'N'), -9);  // no such port
        QCOMPARE(device.ReadCom(out, 16), -1);
        QCOMPARE(device.WriteCom(&byte, 1), 0);  // attempted, failed

        ports.link(4, QStringLiteral("/etc/hostname"));  // a file that is no port
        QCOMPARE(device.OpenCom("COM4", 115200, 8, '1', 'N'), -9);
    }

    // With standard input closed the port gets descriptor 0: it is a port
    // like any other, carries bytes, and closing lets go of it.
    void portOnDescriptorZeroIsAPort()
    {
        PortsFolder ports;
        PtyPeer peer(ports.portPath(3));
        COMDevice device;
        const int savedStdin = fcntl(0, F_DUPFD_CLOEXEC, 10);
        ::close(0);
        auto restoreStdin = qScopeGuard([&] {
            if (savedStdin >= 0) {
                dup2(savedStdin, 0);
                ::close(savedStdin);
            }
        });
        const auto descriptorZeroIsThePort = [&] {
            return QFileInfo(QStringLiteral("/proc/self/fd/0")).symLinkTarget() == peer.slavePath();
        };

        for (int round = 0; round < 2; ++round) {
            QCOMPARE(device.OpenCom("COM3", 115200, 8, '1', 'N'), 0);
            QVERIFY(descriptorZeroIsThePort());
            QVERIFY(device.isUsable());
            peer.write(counting(10));
            QVERIFY(waitUnread(device, 10));
            unsigned char out[10];
            QCOMPARE(device.ReadCom(out, 10), 10);
            QCOMPARE(device.WriteCom(out, 10), 1);
            QCOMPARE(peer.readExactly(10, 2000), counting(10));
            QCOMPARE(device.CloseCom(), 0);
            QVERIFY2(fcntl(0, F_GETFD) == -1 && errno == EBADF, "the port stays open after closing");
        }
    }

    // The reader sleeps with no time-out on a silent port, and on nothing but
    // its wake while the port is gone: closing must wake it at once.
    void closeWakesASleepingReader_data()
    {
        QTest::addColumn<bool>("portGone");
        QTest::newRow("silent port") << false;
        QTest::newRow("port gone") << true;
    }
    void closeWakesASleepingReader()
    {
        QFETCH(bool, portGone);
        PortsFolder ports;
        PtyPeer peer(ports.portPath(3));
        COMDevice device;
        QCOMPARE(device.OpenCom("COM3", 115200, 8, '1', 'N'), 0);
        if (portGone)
            peer.hangUp();
        QTest::qWait(300);
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(device.CloseCom(), 0);
        QVERIFY2(clock.elapsed() < 250, qPrintable(QString("closing took %1 ms").arg(clock.elapsed())));
    }
};



QTEST_GUILESS_MAIN(TestComDevice)
#include "tst_comdevice.moc"

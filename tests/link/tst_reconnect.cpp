// The far end of the port goes away and comes back under the same name.
#include <QtTest>

#include <sys/resource.h>

#include "link/comdevice.h"
#include "link/opscom.h"
#include "link/pub.h"
#include "tests/fixtures/deviceroot.h"
#include "tests/fixtures/ptypeer.h"

namespace {
double cpuSeconds()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

QByteArray readFrame(OPSCOM &link, int timeoutMs)
{
    unsigned char buffer[256];
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < timeoutMs) {
        const int n = link.Read(buffer, sizeof buffer, 0);
        if (n > 0)
            return QByteArray(reinterpret_cast<char *>(buffer), n);
        link.WaitForData(50);
    }
    return QByteArray();
}

}  // namespace

class TestReconnect : public QObject
{
    Q_OBJECT
private slots:
    void portComesBackByItself()
    {
        QTemporaryDir work;
        const QString previous = QDir::currentPath();
        QDir::setCurrent(work.path());
        QDir().mkdir("opscontrol");
        Pub_ResetLog();
        Pub_SetLogLevel(6);  // errors and state changes, not the data trace

        PortsFolder ports;
        auto *peer = new PtyPeer(ports.portPath(3));
        OPSCOM link;
        QCOMPARE(link.Open(QStringLiteral("COM3")), 0);
        peer->writePaced(makeFrame("before"));
        QCOMPARE(readFrame(link, 2000), QByteArray("before"));

        // The far end goes away: no crash, no busy loop, one log line.
        delete peer;
        const double cpuBefore = cpuSeconds();
        QElapsedTimer lost;
        lost.start();
        while (lost.elapsed() < 2500)
            QCOMPARE(readFrame(link, 100), QByteArray());
        QVERIFY2(cpuSeconds() - cpuBefore < 0.5, "the link spins while its port is gone");

        // It comes back under the same name and is reopened without being asked.
        peer = new PtyPeer(ports.portPath(3));
        QElapsedTimer back;
        back.start();
        bool delivered = false;
        while (!delivered && back.elapsed() < 5000) {
            peer->writePaced(makeFrame("after"));
            delivered = readFrame(link, 300) == "after";
        }
        QVERIFY2(delivered, "no frame after the port came back");
        QVERIFY(back.elapsed() < 3000);  // checked about once a second

        // What it sends reaches the new far end too.
        QCOMPARE(link.Write(reinterpret_cast<const unsigned char *>("x"), 1, 0), 0);
        QCOMPARE(peer->readExactly(256, 2000).size(), 256);

        link.Close();
        delete peer;
        QFile log(work.filePath("opscontrol/debug_opscom.txt"));
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QString lines = QString::fromUtf8(log.readAll());
        QCOMPARE(lines.count("lost"), 1);
        QCOMPARE(lines.count("is back"), 1);
        QVERIFY2(lines.count('\n') < 20, qPrintable(lines));
        Pub_ResetLog();
        QDir::setCurrent(previous);
    }

    // Without a ports folder COM1 is the first device node. When the display's
    // adapter goes away another device becomes COM1; the link must wait for
    // the display itself: under its stable name wherever it comes back, or
    // at the node it had when it has no stable name.
    void reconnectReachesTheSameDeviceOnly_data()
    {
        QTest::addColumn<bool>("stableName");
        QTest::addColumn<QString>("comesBackAs");
        QTest::newRow("stable name, back under a new number") << true << "ttyUSB2";
        QTest::newRow("no stable name, back at its node") << false << "ttyUSB0";
    }
    void reconnectReachesTheSameDeviceOnly()
    {
        QFETCH(bool, stableName);
        QFETCH(QString, comesBackAs);
        const QString id = QStringLiteral("usb-Vantor_Display_A1-if00-port0");
        DeviceRoot root;
        auto *display = new PtyPeer(root.node("ttyUSB0"));
        PtyPeer other(root.node("ttyUSB1"));
        if (stableName)
            root.nameStably(id, "ttyUSB0");

        OPSCOM link;
        QCOMPARE(link.Open(QStringLiteral("COM1")), 0);
        display->writePaced(makeFrame("before"));
        QCOMPARE(readFrame(link, 2000), QByteArray("before"));

        // The adapter is pulled: its node and stable name go, the other
        // device moves up to COM1 and keeps talking.
        delete display;
        root.removeStableName(id);
        QElapsedTimer gone;
        gone.start();
        while (gone.elapsed() < 2500) {
            other.write(makeFrame("other"));
            QCOMPARE(readFrame(link, 200), QByteArray());
        }
        link.Write(reinterpret_cast<const unsigned char *>("x"), 1, 0);
        QCOMPARE(other.readFor(200), QByteArray());

        display = new PtyPeer(root.node(comesBackAs));
        if (stableName)
            root.nameStably(id, comesBackAs);
        QElapsedTimer back;
        back.start();
        bool delivered = false;
        while (!delivered && back.elapsed() < 5000) {
            other.write(makeFrame("other"));
            display->writePaced(makeFrame("after"));
            const QByteArray got = readFrame(link, 300);
            QVERIFY2(got != "other", "the link reopened another device under the display's COM name");
            delivered = got == "after";
        }
        QVERIFY2(delivered, "no frame after the display came back");
        QCOMPARE(link.Write(reinterpret_cast<const unsigned char *>("y"), 1, 0), 0);
        QCOMPARE(display->readExactly(256, 2000).size(), 256);
        QCOMPARE(other.readFor(200), QByteArray());
        link.Close();
        delete display;
    }
};

QTEST_GUILESS_MAIN(TestReconnect)
#include "tst_reconnect.moc"

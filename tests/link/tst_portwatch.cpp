// Which ports are there and which of them are new: the listing of present
// ports against what opens under each name, the folders watched for new
// ports, and the decision, shared by Linux and Windows, of which device
// changes count and which ports are due a probe.
#include <QtTest>

#include <vector>

#include "platform/serial/portwatch.h"
#include "platform/serial/serialport.h"
#include "tests/fixtures/deviceroot.h"
#include "tests/fixtures/ptypeer.h"

using platform::PresentPort;

namespace {

// "COM1=a COM2=b" -> the ports, in that order.
std::vector<PresentPort> portsOf(const QString &text)
{
    std::vector<PresentPort> ports;
    for (const QString &pair : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const QStringList parts = pair.split(QLatin1Char('='));
        ports.push_back({parts.value(0).toStdString(), parts.value(1).toStdString()});
    }
    return ports;
}

QString textOf(const std::vector<PresentPort> &ports)
{
    QStringList pairs;
    for (const PresentPort &port : ports)
        pairs << QString::fromStdString(port.name + "=" + port.device);
    return pairs.join(QLatin1Char(' '));
}

// What opens under each name: the device openPort reports, or "-" when it does not open.
QString openedDevices(const std::vector<PresentPort> &ports)
{
    QStringList pairs;
    for (const PresentPort &port : ports) {
        std::string device;
        const platform::PortHandle handle = platform::openPort(port.name.c_str(), &device);
        pairs << QString::fromStdString(port.name + "=" + (handle == platform::kInvalidPort ? "-" : device));
        if (handle != platform::kInvalidPort)
            platform::closePort(handle);
    }
    return pairs.join(QLatin1Char(' '));
}

}  // namespace

class TestPortWatch : public QObject
{
    Q_OBJECT

private slots:
    // `known` are the ports present when the waiting began and those probed
    // since; `present` what the system lists now.
    void newPortsAreTheUnknownDevices_data()
    {
        QTest::addColumn<QString>("known");
        QTest::addColumn<QString>("present");
        QTest::addColumn<QString>("due");
        QTest::newRow("nothing at start") << "" << "COM1=/dev/ttyUSB0" << "COM1=/dev/ttyUSB0";
        QTest::newRow("a port there at start is never due")
            << "COM1=/dev/ttyS1" << "COM1=/dev/ttyS1 COM2=/dev/ttyUSB0" << "COM2=/dev/ttyUSB0";
        QTest::newRow("a known device under a new number")
            << "COM2=/dev/ttyACM0" << "COM2=/dev/ttyUSB0 COM3=/dev/ttyACM0" << "COM2=/dev/ttyUSB0";
        QTest::newRow("a new device under a known number") << "COM3=COM3x" << "COM3=COM3y" << "COM3=COM3y";
        QTest::newRow("in the listing's order")
            << "" << "COM2=/dev/ttyUSB1 COM7=/dev/ttyACM0" << "COM2=/dev/ttyUSB1 COM7=/dev/ttyACM0";
        QTest::newRow("the known gone, none new") << "COM1=/dev/ttyUSB0 COM2=/dev/ttyUSB1" << "" << "";
    }
    void newPortsAreTheUnknownDevices()
    {
        QFETCH(QString, known);
        QFETCH(QString, present);
        QFETCH(QString, due);
        platform::NewPorts ports;
        ports.know(portsOf(known));
        QCOMPARE(textOf(ports.due(portsOf(present))), due);
    }

    // A port seen gone is forgotten: when it comes back under the same name
    // and device it is due again (a re-plugged adapter keeps its node).
    void aPortSeenGoneIsDueAgain()
    {
        platform::NewPorts ports;
        ports.know(portsOf("COM1=/dev/ttyS1 COM2=/dev/ttyUSB0"));
        ports.forgetGone(portsOf("COM1=/dev/ttyS1"));
        QCOMPARE(textOf(ports.due(portsOf("COM1=/dev/ttyS1 COM2=/dev/ttyUSB0"))), QStringLiteral("COM2=/dev/ttyUSB0"));
    }

    // A port the user may not open is tried again only when who may open it
    // changes (its owner, group or mode, or a by-id link to it), not at every
    // change in the device folders; once gone it is new again.
    void aRefusedPortWaitsForItsPermissions()
    {
        platform::NewPorts ports;
        PresentPort refused {"COM2", "/dev/ttyUSB0", "0:20:432"};
        ports.refused(refused);
        QCOMPARE(textOf(ports.due({refused})), QString());
        PresentPort opened = refused;
        opened.permissions = "0:20:438";  // rw for everyone now
        QCOMPARE(textOf(ports.due({opened})), QStringLiteral("COM2=/dev/ttyUSB0"));
        PresentPort linked = refused;
        linked.permissions = "0:20:432:by-id";
        QCOMPARE(textOf(ports.due({linked})), QStringLiteral("COM2=/dev/ttyUSB0"));
        ports.forgetGone({});
        QCOMPARE(textOf(ports.due({refused})), QStringLiteral("COM2=/dev/ttyUSB0"));
    }

    // A port probed once is not due again while it stays.
    void aProbedPortIsDueOnce()
    {
        platform::NewPorts ports;
        ports.know(portsOf("COM1=/dev/ttyS1"));
        const std::vector<PresentPort> plugged = portsOf("COM1=/dev/ttyS1 COM2=/dev/ttyUSB0");
        const std::vector<PresentPort> due = ports.due(plugged);
        QCOMPARE(textOf(due), QStringLiteral("COM2=/dev/ttyUSB0"));
        ports.know(due.front());
        QCOMPARE(textOf(ports.due(plugged)), QString());
        QCOMPARE(textOf(ports.due(portsOf("COM1=/dev/ttyS1"))), QString());
        QCOMPARE(textOf(ports.due(plugged)), QString());
    }

    // The window procedure's decision on WM_DEVICECHANGE (Windows; the rule is
    // plain and runs here).
    void deviceChangesThatMayAddAPort_data()
    {
        namespace dc = platform::devicechange;
        QTest::addColumn<quintptr>("event");
        QTest::addColumn<quint32>("deviceType");
        QTest::addColumn<bool>("mayAdd");
        QTest::newRow("a serial-port interface arrives") << quintptr(dc::kArrival) << quint32(dc::kTypeInterface) << true;
        QTest::newRow("a port arrives by name") << quintptr(dc::kArrival) << quint32(dc::kTypePort) << true;
        QTest::newRow("a volume arrives") << quintptr(dc::kArrival) << quint32(dc::kTypeVolume) << false;
        QTest::newRow("an interface is removed") << quintptr(dc::kRemoveComplete) << quint32(dc::kTypeInterface) << false;
        QTest::newRow("the device tree changed") << quintptr(dc::kNodesChanged) << quint32(0) << false;
    }
    void deviceChangesThatMayAddAPort()
    {
        QFETCH(quintptr, event);
        QFETCH(quint32, deviceType);
        QFETCH(bool, mayAdd);
        QCOMPARE(platform::deviceChangeMayAddPort(event, deviceType), mayAdd);
    }

    // The listing names each port as openPort does, without opening one: a
    // ports folder holds COMn entries (a dangling link is no port); the
    // system's folders number ttyS (with a UART, not the console), ttyUSB
    // and ttyACM nodes in a row.
    void presentPortsAreWhatOpens_data()
    {
        QTest::addColumn<bool>("portsFolder");
        QTest::newRow("a ports folder") << true;
        QTest::newRow("the system's device folders") << false;
    }
    void presentPortsAreWhatOpens()
    {
        QFETCH(bool, portsFolder);
        std::vector<std::unique_ptr<PtyPeer>> peers;
        QString expected;
        std::unique_ptr<PortsFolder> folder;
        std::unique_ptr<DeviceRoot> root;
        if (portsFolder) {
            folder = std::make_unique<PortsFolder>();
            for (int n : {1, 3, 12})
                peers.push_back(std::make_unique<PtyPeer>(folder->portPath(n)));
            folder->link(7, folder->path() + QStringLiteral("/gone"));
            QFile(folder->path() + QStringLiteral("/notes")).open(QIODevice::WriteOnly);
            expected = QStringLiteral("COM1=%1/COM1 COM3=%1/COM3 COM12=%1/COM12").arg(folder->path());
        } else {
            root = std::make_unique<DeviceRoot>();
            for (const char *tty : {"ttyS0", "ttyS1", "ttyS2", "ttyUSB0", "ttyACM0"})
                peers.push_back(std::make_unique<PtyPeer>(root->node(QLatin1String(tty))));
            root->makeConsole(QStringLiteral("ttyS0"));
            QDir(root->path()).mkpath(QStringLiteral("sys/class/tty/ttyS2"));
            QFile type(root->path() + QStringLiteral("/sys/class/tty/ttyS2/type"));
            QVERIFY(type.open(QIODevice::WriteOnly));
            type.write("0\n");  // no UART behind it
            type.close();
            expected = QStringLiteral("COM1=%1 COM2=%2 COM3=%3")
                           .arg(root->node("ttyS1"), root->node("ttyUSB0"), root->node("ttyACM0"));
        }
        for (const auto &peer : peers)
            QVERIFY(peer->isOpen());

        const std::vector<PresentPort> present = platform::presentPorts();
        QCOMPARE(textOf(present), expected);
        QCOMPARE(openedDevices(present), expected);
    }

    // Where a new port may appear: the ports folder alone, or /dev and, once
    // udev has made it, /dev/serial/by-id.
    void portFolders()
    {
        {
            PortsFolder folder;
            QCOMPARE(platform::portFolders(), std::vector<std::string>{folder.path().toStdString()});
        }
        DeviceRoot root;
        const std::string dev = (root.path() + QStringLiteral("/dev")).toStdString();
        QCOMPARE(platform::portFolders(), (std::vector<std::string>{dev, dev + "/serial/by-id"}));
        QVERIFY(QDir(root.path() + QStringLiteral("/dev/serial")).removeRecursively());
        QCOMPARE(platform::portFolders(), std::vector<std::string>{dev});
    }
};

QTEST_GUILESS_MAIN(TestPortWatch)
#include "tst_portwatch.moc"

#include "portscan.h"

#include <atomic>

#include <QDebug>

#include "link/comdevice.h"
#include "link/opscom.h"
#include "link/pub.h"
#include "textlink.h"

namespace {

const char *const kDeniedLine = "permission denied on %1: add the user to the dialout group";

std::atomic<bool> deniedReported{false};

PortStatus statusOf(const QString &name)
{
    PortStatus status;
    status.name = name;
    const platform::PortCheck check = platform::checkPort(status.name.toLatin1().constData());
    status.device = QString::fromStdString(check.device);
    status.access = check.access;
    return status;
}

}  // namespace

QString portName(int number)
{
    return QStringLiteral("COM%1").arg(number);
}

QStringList allPortNames()
{
    QStringList names;
    for (int n = kFirstPort; n <= kLastPort; ++n)
        names.append(portName(n));
    return names;
}

std::vector<platform::PresentPort> searchablePorts()
{
    const QStringList names = allPortNames();
    std::vector<platform::PresentPort> ports;
    for (const platform::PresentPort &port : platform::presentPorts()) {
        if (names.contains(QString::fromStdString(port.name)))
            ports.push_back(port);
    }
    return ports;
}

QVector<PortStatus> listPorts()
{
    QVector<PortStatus> ports;
    for (int n = kFirstPort; n <= kLastPort; ++n) {
        const PortStatus status = statusOf(portName(n));
        if (status.access != platform::PortAccess::Missing)
            ports.append(status);
    }
    return ports;
}

DisplaySearch findDisplay(OPSCOM *link, BusyPorts busyPorts)
{
    return findDisplay(link, busyPorts, allPortNames());
}

DisplaySearch findDisplay(OPSCOM *link, BusyPorts busyPorts, const QStringList &names,
                          const std::atomic<bool> *stop)
{
    DisplaySearch search;
    for (const QString &name : names) {
        if (stop && *stop)
            break;
        QString device;
        if (busyPorts == BusyPorts::Skip) {
            const PortStatus status = statusOf(name);
            if (status.access == platform::PortAccess::Busy) {
                search.busy.append(name);
                continue;
            }
            device = status.device;
        }
        if (link->Open(name) < 0) {
            // Only a refused port is looked at again, to learn why.
            if (search.deniedDevice.isEmpty())
                search.deniedDevice = deniedDevice(name);
            continue;
        }
        search.probed.append(name);
        if (probeDisplay(link)) {
            search.port = name;
            search.device = device.isEmpty() ? QString::fromStdString(link->device()->openedDevice()) : device;
            return search;
        }
        link->Close();
    }
    if (!search.deniedDevice.isEmpty())
        reportDeniedPort(search.deniedDevice);
    return search;
}

QString deniedDevice(const QString &name)
{
    const platform::PortCheck check = platform::checkPort(name.toLatin1().constData());
    return check.access == platform::PortAccess::Denied ? QString::fromStdString(check.device) : QString();
}

void reportDeniedPort(const QString &device)
{
    if (deniedReported.exchange(true))
        return;
    const QString line = QString::fromLatin1(kDeniedLine).arg(device);
    Pub_WriteLog("findDisplay", 3, "%s", line.toLocal8Bit().constData());
    qWarning().noquote() << line;
}

// The search for the display's port, shared by the start-up and the command
// line: which ports exist, whether they open, and which one answers the probe.
#pragma once

#include <QString>
#include <QStringList>
#include <QVector>

#include <atomic>
#include <vector>

#include "platform/serial/serialport.h"

class OPSCOM;

// Ports are named COM1 ... COM254 on every system.
constexpr int kFirstPort = 1;
constexpr int kLastPort = 254;
QString portName(int number);
// COM1 ... COM254, in the search's order.
QStringList allPortNames();
// The ports the system has now among those the search tries, found without
// opening any (see platform::presentPorts).
std::vector<platform::PresentPort> searchablePorts();

struct PortStatus {
    QString name;    // "COM3"
    QString device;  // what the name stands for (see platform::PortCheck)
    platform::PortAccess access = platform::PortAccess::Missing;
};

// Every port the search would try that has a device behind it, in the
// search's order, with whether it opens. Each port is opened and closed again.
QVector<PortStatus> listPorts();

// How the search treats a port that another program holds: the start-up
// tries it like any other, the command line leaves it alone.
enum class BusyPorts { Try, Skip };

struct DisplaySearch {
    QString port;          // the port that answered, left open on the link; empty when none did
    QString device;        // the device behind it
    QStringList busy;      // ports skipped as held by another program (BusyPorts::Skip)
    QStringList probed;    // ports that opened and were probed, in order
    QString deniedDevice;  // the first device the user may not open, if any
};

// Tries COM1 ... COM254 in turn on `link` and keeps the first port on which
// the display answers the probe; a port that opens but stays silent is closed
// again. When no port answered and one of them was refused for lack of
// permission, says why (see reportDeniedPort).
DisplaySearch findDisplay(OPSCOM *link, BusyPorts busyPorts);
// The same over the ports `names` alone, in their order; when `stop` turns
// true the search ends after the port it is probing.
DisplaySearch findDisplay(OPSCOM *link, BusyPorts busyPorts, const QStringList &names,
                          const std::atomic<bool> *stop = nullptr);

// The device behind the port `name` when the user may not open it; empty
// when the port opens or fails for another reason.
QString deniedDevice(const QString &name);

// The reason a port could not be opened when the user lacks the permission,
// written to the link log and the program's output, at most once per run.
void reportDeniedPort(const QString &device);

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
    QStringList probed;    // ports that opened and were probed, in the order of their numbers
    QStringList denied;    // ports the user may not open
    QString deniedDevice;  // the first device the user may not open, if any
};

// Finds the port on which the display answers the probe among the ports
// present of COM1 ... COM254, and leaves it open on `link`. When no port
// answered and one of them was refused for lack of permission, says why (see
// reportDeniedPort).
//
// `first`, when it is present, is probed first and alone, as below with a
// window of its own: if it answers, no other port is opened. Then every other port is opened and
// probed at the same moment, each on an endpoint and a thread of its own,
// each with kProbeWindowMs from that moment; a port whose open has not
// returned by then counts as silent, and its thread is left to finish and
// close it. The lowest-numbered port that answers within its window wins, as
// soon as every lower-numbered one has failed to open or run out its window;
// its port is handed to `link` as it is, and the others are closed.
DisplaySearch findDisplay(OPSCOM *link, BusyPorts busyPorts, const QString &first = QString());
// The same over the ports `names` alone; when `stop` turns true the search
// ends without a display as soon as it can (a port's open still under way is
// left to its thread).
DisplaySearch findDisplay(OPSCOM *link, BusyPorts busyPorts, const QStringList &names,
                          const std::atomic<bool> *stop = nullptr, const QString &first = QString());

// The device behind the port `name` when the user may not open it; empty
// when the port opens or fails for another reason.
QString deniedDevice(const QString &name);

// The reason a port could not be opened when the user lacks the permission,
// written to the link log and the program's output, at most once per run.
void reportDeniedPort(const QString &device);

#include "portscan.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include <QDebug>
#include <QHash>
#include <QVector>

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

DisplaySearch findDisplay(OPSCOM *link, BusyPorts busyPorts, const QString &first)
{
    return findDisplay(link, busyPorts, allPortNames(), nullptr, first);
}

namespace {

// One port of a search that probes side by side. Its thread owns the
// endpoint until it reports an outcome; after that the search does.
struct PortProbe {
    enum class State { Opening, Probing, OpenFailed, Silent, Answered };

    QString name;
    std::unique_ptr<OPSCOM> endpoint = std::make_unique<OPSCOM>(OPSCOM::Role::Probe);
    State state = State::Opening;
    QString device;        // with Answered
    QString deniedDevice;  // with OpenFailed, when the user may not open it
    std::atomic<bool> abandoned{false};  // decided without it: close the port and end
};

// What the search and its probe threads share; the threads that outlive the
// search (an open that blocks) keep it alive.
struct SideBySide {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::shared_ptr<PortProbe>> probes;
};

constexpr int kStopLookMs = 50;
// A probe that runs out its window reports within a pass of its loop; this is
// how long the search gives it to say so before it counts as silent.
constexpr int kReportGraceMs = 200;

void runProbe(std::shared_ptr<SideBySide> shared, std::shared_ptr<PortProbe> probe, long long deadlineMs)
{
    Pub_SetLogPort(probe->name.toLatin1().constData());
    OPSCOM &endpoint = *probe->endpoint;
    if (endpoint.Open(probe->name) < 0) {
        const QString denied = deniedDevice(probe->name);
        std::lock_guard<std::mutex> guard(shared->lock);
        probe->state = PortProbe::State::OpenFailed;
        probe->deniedDevice = denied;
        shared->changed.notify_all();
        return;
    }
    {
        std::lock_guard<std::mutex> guard(shared->lock);
        if (!probe->abandoned) {
            probe->state = PortProbe::State::Probing;
            shared->changed.notify_all();
        }
    }
    bool answered = false;
    if (!probe->abandoned)
        answered = probeDisplayUntil(&endpoint, deadlineMs);
    const QString device = QString::fromStdString(endpoint.device()->openedDevice());
    {
        std::lock_guard<std::mutex> guard(shared->lock);
        if (answered && !probe->abandoned) {
            probe->state = PortProbe::State::Answered;
            probe->device = device;
            shared->changed.notify_all();
            return;  // the port stays open for the search
        }
        probe->state = PortProbe::State::Silent;
        shared->changed.notify_all();
    }
    endpoint.Close();
}

// The winner among `probes` once it is decided, -1 for none; `decided` tells
// whether the search may end. A port still opening past the window, or still
// probing past it and its grace, counts as silent.
int winnerOf(const std::vector<std::shared_ptr<PortProbe>> &probes, long long now, long long deadlineMs,
             bool *decided)
{
    for (int i = 0; i < int(probes.size()); ++i) {
        switch (probes[i]->state) {
        case PortProbe::State::Answered:
            *decided = true;
            return i;
        case PortProbe::State::OpenFailed:
        case PortProbe::State::Silent:
            continue;
        case PortProbe::State::Opening:
            if (now >= deadlineMs)
                continue;
            *decided = false;
            return -1;
        case PortProbe::State::Probing:
            if (now >= deadlineMs + kReportGraceMs)
                continue;
            *decided = false;
            return -1;
        }
    }
    *decided = true;
    return -1;
}

void probeSideBySide(OPSCOM *link, const QStringList &names, const std::atomic<bool> *stop, DisplaySearch *search)
{
    if (names.isEmpty())
        return;
    auto shared = std::make_shared<SideBySide>();
    const long long deadlineMs = Pub_GetMonotonicMs() + kProbeWindowMs;
    for (const QString &name : names) {
        auto probe = std::make_shared<PortProbe>();
        probe->name = name;
        shared->probes.push_back(probe);
    }
    for (const std::shared_ptr<PortProbe> &probe : shared->probes)
        std::thread(runProbe, shared, probe, deadlineMs).detach();

    std::unique_lock<std::mutex> guard(shared->lock);
    int winner = -1;
    for (;;) {
        const long long now = Pub_GetMonotonicMs();
        bool decided = false;
        winner = winnerOf(shared->probes, now, deadlineMs, &decided);
        if (decided)
            break;
        if (stop && *stop) {
            winner = -1;
            break;
        }
        shared->changed.wait_for(guard, std::chrono::milliseconds(kStopLookMs));
    }

    std::vector<std::shared_ptr<PortProbe>> toClose;
    for (int i = 0; i < int(shared->probes.size()); ++i) {
        const std::shared_ptr<PortProbe> &probe = shared->probes[i];
        if (probe->state != PortProbe::State::Opening && probe->state != PortProbe::State::OpenFailed)
            search->probed.append(probe->name);
        if (probe->state == PortProbe::State::OpenFailed && !probe->deniedDevice.isEmpty()) {
            search->denied.append(probe->name);
            if (search->deniedDevice.isEmpty())
                search->deniedDevice = probe->deniedDevice;
        }
        if (i == winner)
            continue;
        probe->abandoned = true;
        if (probe->state == PortProbe::State::Answered)
            toClose.push_back(probe);  // its thread has ended: the port is the search's to close
    }
    std::shared_ptr<PortProbe> won = winner >= 0 ? shared->probes[winner] : nullptr;
    guard.unlock();

    for (const std::shared_ptr<PortProbe> &probe : toClose)
        probe->endpoint->Close();
    if (won) {
        link->takePort(*won->endpoint);
        search->port = won->name;
        search->device = won->device;
    }
}

}  // namespace

DisplaySearch findDisplay(OPSCOM *link, BusyPorts busyPorts, const QStringList &names,
                          const std::atomic<bool> *stop, const QString &first)
{
    DisplaySearch search;
    // Only the ports the system has: the others have nothing to open.
    QStringList candidates;
    // With BusyPorts::Skip each port is looked at first, and its device is
    // reported as that look found it (the device itself, not a link to it).
    QHash<QString, QString> checkedDevices;
    for (const platform::PresentPort &port : searchablePorts()) {
        const QString name = QString::fromStdString(port.name);
        if (!names.contains(name))
            continue;
        if (busyPorts == BusyPorts::Skip) {
            const PortStatus status = statusOf(name);
            if (status.access == platform::PortAccess::Busy) {
                search.busy.append(name);
                continue;
            }
            checkedDevices.insert(name, status.device);
        }
        candidates.append(name);
    }

    // The last-found port alone, then the others side by side. Alone too it
    // is opened on a thread of its own and has its window: an open that takes
    // long (a Bluetooth port) holds up nothing, and its port is handed to the
    // link as soon as it answers.
    QVector<QStringList> rounds;
    if (!first.isEmpty() && candidates.contains(first)) {
        candidates.removeAll(first);
        rounds.append(QStringList {first});
    }
    rounds.append(candidates);
    for (const QStringList &round : rounds) {
        if (stop && *stop)
            break;
        DisplaySearch found;
        probeSideBySide(link, round, stop, &found);
        search.probed += found.probed;
        search.denied += found.denied;
        if (search.deniedDevice.isEmpty())
            search.deniedDevice = found.deniedDevice;
        if (!found.port.isEmpty()) {
            search.port = found.port;
            search.device = found.device;
            break;
        }
    }
    if (checkedDevices.contains(search.port))
        search.device = checkedDevices.value(search.port);
    if (search.port.isEmpty() && !search.deniedDevice.isEmpty())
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

#include "displaysearcher.h"

#include <algorithm>

#include <QDebug>
#include <QFileSystemWatcher>
#include <QThread>

#include "link/comdevice.h"
#include "link/opscom.h"
#include "messages/linkgate.h"
#include "messages/linkwatch.h"
#include "settings/settingsstore.h"

namespace {

QString seconds(qint64 ms)
{
    return QString::number(ms / 1000.0, 'f', 1) + QStringLiteral(" s");
}

}  // namespace

const QVector<int> DisplaySearcher::kRetryStepsMs = {5000, 10000, 20000, 40000};

DisplaySearcher::DisplaySearcher(OPSCOM *link, LinkGate *gate, LinkWatch *linkWatch, SettingsStore *settings,
                                 QObject *parent)
    : QObject(parent), link(link), gate(gate), linkWatch(linkWatch), settings(settings)
{
    retryTimer.setSingleShot(true);
    connect(&retryTimer, &QTimer::timeout, this, &DisplaySearcher::retryLastFound);
}

DisplaySearcher::~DisplaySearcher()
{
    stopping = true;
    if (worker) {
        worker->wait();
        delete worker;
    }
}

DisplaySearch DisplaySearcher::searchAtStart()
{
    origin = Origin::Start;
    searched = allPortNames();
    newPorts.know(searchablePorts());
    logStart();
    clock.start();
    gate->hold();
    result = findDisplay(link, BusyPorts::Try, searched, nullptr, lastFoundPort());
    gate->handOver();
    logOutcome();
    if (!result.port.isEmpty())
        rememberFound(result.port);
    return result;
}

void DisplaySearcher::searchAgain()
{
    if (worker && origin == Origin::Retry) {
        userSearchDue = true;
        return;
    }
    if (worker)
        return;
    retryTimer.stop();
    link->Close();
    // This search tries every port there is now; only those that come later are new.
    newPorts.know(searchablePorts());
    startSearch(Origin::User, allPortNames());
}

void DisplaySearcher::awaitNewPorts()
{
    watchForNewPorts();
    if (!retryTimer.isActive() && !retryDue)
        scheduleRetry();
    // A port that came while the last search ran is due at once.
    checkNewPorts();
}

void DisplaySearcher::watchForNewPorts()
{
    awaiting = true;
    watchFolders();
    if (!deviceNotifications)
        deviceNotifications = std::make_unique<platform::DeviceNotifications>([this] { checkNewPorts(); });
}

void DisplaySearcher::stopAwaiting()
{
    awaiting = false;
    recheck = false;
    retryTimer.stop();
    retryStep = 0;
    retryDue = false;
    delete folderWatch;
    folderWatch = nullptr;
    deviceNotifications.reset();
}

void DisplaySearcher::holdProbes(bool hold)
{
    probesHeld = hold;
    if (!hold && recheck)
        checkNewPorts();
    if (!hold && retryDue && !worker)
        retryLastFound();
}

// The folders that exist now; one made later (the first USB adapter makes
// /dev/serial/by-id) is added at the next change of the others.
void DisplaySearcher::watchFolders()
{
    const std::vector<std::string> folders = platform::portFolders();
    if (folders.empty())
        return;
    if (!folderWatch) {
        folderWatch = new QFileSystemWatcher(this);
        connect(folderWatch, &QFileSystemWatcher::directoryChanged, this, [this] {
            watchFolders();
            checkNewPorts();
        });
    }
    for (const std::string &folder : folders) {
        const QString path = QString::fromStdString(folder);
        if (!folderWatch->directories().contains(path))
            folderWatch->addPath(path);
    }
}

void DisplaySearcher::checkNewPorts()
{
    if (!awaiting)
        return;
    const std::vector<platform::PresentPort> present = searchablePorts();
    // A port seen gone is new when it comes back.
    newPorts.forgetGone(present);
    if (worker || probesHeld) {
        recheck = true;
        return;
    }
    recheck = false;
    const std::vector<platform::PresentPort> due = newPorts.due(present);
    if (due.empty())
        return;
    newPortsSearched = due;
    QStringList names;
    for (const platform::PresentPort &port : due)
        names.append(QString::fromStdString(port.name));
    startSearch(Origin::NewPort, names);
}

void DisplaySearcher::startSearch(Origin startedBy, const QStringList &names, const QString &first)
{
    origin = startedBy;
    searched = names;
    result = DisplaySearch();
    // A retry is a single probe in the background: the link stays "no
    // display" for everyone else meanwhile.
    if (origin != Origin::Retry) {
        linkWatch->searching();
        emit searchStarted();
        logStart();
    }
    clock.start();
    // The listener keeps off the link while the probe reads; the port found
    // stays open, and the listener reads it once the gate is handed over.
    worker = QThread::create([this, first] {
        gate->hold();
        result = findDisplay(link, BusyPorts::Try, searched, &stopping, first);
        gate->handOver();
    });
    connect(worker, &QThread::finished, this, &DisplaySearcher::finished);
    worker->start();
}

void DisplaySearcher::finished()
{
    worker->wait();
    delete worker;
    worker = nullptr;
    const bool found = !result.port.isEmpty();
    if (origin != Origin::Retry || found)
        logOutcome();

    if (origin == Origin::NewPort) {
        // Probed once. A port that did not open (udev not done with it yet)
        // is tried again at the next change; one the user may not open, once
        // its permissions change.
        for (const platform::PresentPort &port : newPortsSearched) {
            const QString name = QString::fromStdString(port.name);
            if (result.probed.contains(name))
                newPorts.know(port);
            else if (result.denied.contains(name))
                newPorts.refused(port);
        }
    }
    if (found) {
        rememberFound(result.port);
        // The port may have gone after its answer while the search still
        // held it (a lower-numbered port had its window to run out): its
        // reader's report came while the port was not in use.
        linkWatch->displayFound(result.port, result.device, link->device()->isLost());
        stopAwaiting();
    } else {
        if (origin != Origin::Retry) {
            linkWatch->noDisplay();
            retryStep = 0;  // the schedule starts again from this failure
        }
        watchForNewPorts();
        retryDue = false;
        scheduleRetry();
    }
    // A notice may hold the GUI thread in there; ports that appear meanwhile are noted.
    emit searchEnded(origin, found);
    if (found)
        userSearchDue = false;  // the search the user asked for meanwhile has its answer
    if (!found && userSearchDue) {
        userSearchDue = false;
        searchAgain();
        return;
    }
    if (!found)
        checkNewPorts();
}

QString DisplaySearcher::lastFoundPort() const
{
    const QString port = settings->value(SettingsStore::Key::LastFoundPort);
    const QString device = settings->value(SettingsStore::Key::LastFoundDevice);
    if (port.isEmpty() || device.isEmpty())
        return QString();
    // On Linux a COM number moves when an adapter comes or goes: the port is
    // probed only while the same device is behind its name.
    if (QString::fromStdString(platform::portIdentity(port.toLatin1().constData())) != device)
        return QString();
    return port;
}

void DisplaySearcher::rememberFound(const QString &port)
{
    const QString device = QString::fromStdString(platform::portIdentity(port.toLatin1().constData()));
    if (settings->value(SettingsStore::Key::LastFoundPort) != port)
        settings->setValue(SettingsStore::Key::LastFoundPort, port);
    if (settings->value(SettingsStore::Key::LastFoundDevice) != device)
        settings->setValue(SettingsStore::Key::LastFoundDevice, device);
}

void DisplaySearcher::scheduleRetry()
{
    if (!awaiting || settings->value(SettingsStore::Key::LastFoundPort).isEmpty())
        return;
    const int sinceFailure = retryStep < kRetryStepsMs.size() ? kRetryStepsMs[retryStep] : 0;
    const int previous = retryStep == 0 ? 0 : kRetryStepsMs[std::min(retryStep, int(kRetryStepsMs.size())) - 1];
    const int wait = retryStep < kRetryStepsMs.size() ? sinceFailure - previous : kRetryEveryMs;
    ++retryStep;
    retryTimer.start(wait);
}

void DisplaySearcher::retryLastFound()
{
    if (!awaiting)
        return;
    if (worker || probesHeld) {
        retryDue = true;  // run once the link is free
        return;
    }
    retryDue = false;
    const QString port = lastFoundPort();
    if (port.isEmpty()) {
        scheduleRetry();  // another device behind the name now: try at the next time
        return;
    }
    newPortsSearched.clear();
    startSearch(Origin::Retry, {port}, port);
}

void DisplaySearcher::logStart() const
{
    const QString ports = searched.size() == 1 ? searched.first()
                                               : searched.first() + QStringLiteral(" to ") + searched.last();
    qInfo().noquote() << QStringLiteral("%1 searching %2").arg(who(), ports);
}

void DisplaySearcher::logOutcome() const
{
    const QString took = seconds(clock.elapsed());
    if (!result.port.isEmpty()) {
        qInfo().noquote() << QStringLiteral("%1 display found on %2 (%3, %4)").arg(who(), result.port, result.device, took);
    } else if (result.probed.isEmpty()) {
        qInfo().noquote() << QStringLiteral("%1 no display answered, no port opened (%2)").arg(who(), took);
    } else {
        qInfo().noquote() << QStringLiteral("%1 no display answered after probing %2 (%3)")
                                 .arg(who(), result.probed.join(QStringLiteral(", ")), took);
    }
}

QString DisplaySearcher::who() const
{
    switch (origin) {
    case Origin::Start: return QStringLiteral("Display search at start:");
    case Origin::User: return QStringLiteral("Display search asked for by the user:");
    case Origin::NewPort:
        return QStringLiteral("Display search for a new port (%1):").arg(searched.join(QStringLiteral(", ")));
    case Origin::Retry:
        return QStringLiteral("Display search, a retry of the last-found port (%1):").arg(searched.join(QStringLiteral(", ")));
    }
    return QString();
}

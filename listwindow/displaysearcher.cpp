#include "displaysearcher.h"

#include <QDebug>
#include <QFileSystemWatcher>
#include <QThread>

#include "link/opscom.h"
#include "messages/linkgate.h"
#include "messages/linkwatch.h"

namespace {

QString seconds(qint64 ms)
{
    return QString::number(ms / 1000.0, 'f', 1) + QStringLiteral(" s");
}

}  // namespace

DisplaySearcher::DisplaySearcher(OPSCOM *link, LinkGate *gate, LinkWatch *linkWatch, QObject *parent)
    : QObject(parent), link(link), gate(gate), linkWatch(linkWatch)
{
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
    result = findDisplay(link, BusyPorts::Try, searched);
    gate->handOver();
    logOutcome();
    return result;
}

void DisplaySearcher::searchAgain()
{
    if (worker)
        return;
    link->Close();
    // This search tries every port there is now; only those that come later are new.
    newPorts.know(searchablePorts());
    startSearch(Origin::User, allPortNames());
}

void DisplaySearcher::awaitNewPorts()
{
    watchForNewPorts();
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
    delete folderWatch;
    folderWatch = nullptr;
    deviceNotifications.reset();
}

void DisplaySearcher::holdProbes(bool hold)
{
    probesHeld = hold;
    if (!hold && recheck)
        checkNewPorts();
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
    if (worker || probesHeld) {
        recheck = true;
        return;
    }
    recheck = false;
    const std::vector<platform::PresentPort> due = newPorts.due(searchablePorts());
    if (due.empty())
        return;
    newPortsSearched = due;
    QStringList names;
    for (const platform::PresentPort &port : due)
        names.append(QString::fromStdString(port.name));
    startSearch(Origin::NewPort, names);
}

void DisplaySearcher::startSearch(Origin startedBy, const QStringList &names)
{
    origin = startedBy;
    searched = names;
    result = DisplaySearch();
    linkWatch->searching();
    emit searchStarted();
    logStart();
    clock.start();
    // The listener keeps off the link while the probe reads; the port found
    // stays open, and the listener reads it once the gate is handed over.
    worker = QThread::create([this] {
        gate->hold();
        result = findDisplay(link, BusyPorts::Try, searched, &stopping);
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
    logOutcome();

    if (origin == Origin::NewPort) {
        // Probed once. A port that did not open (udev not done with it yet)
        // is tried again at the next change.
        for (const platform::PresentPort &port : newPortsSearched) {
            if (result.probed.contains(QString::fromStdString(port.name)))
                newPorts.know(port);
        }
    }
    const bool found = !result.port.isEmpty();
    if (found) {
        linkWatch->displayFound(result.port, result.device);
        stopAwaiting();
    } else {
        linkWatch->noDisplay();
        watchForNewPorts();
    }
    // A notice may hold the GUI thread in there; ports that appear meanwhile are noted.
    emit searchEnded(origin, found);
    if (!found)
        checkNewPorts();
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
    }
    return QString();
}

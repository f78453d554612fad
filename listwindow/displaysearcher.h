// The searches for the display after the start: the one the user asks for
// from the port menu, and the probe of a port that appears while no display
// is found. Each runs the bring-up's scan off the GUI thread while the
// listener keeps away from the link, and hands the port to the listener when
// it is done.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QStringList>

#include <atomic>
#include <memory>

#include "messages/portscan.h"
#include "platform/serial/portwatch.h"

class QFileSystemWatcher;
class QThread;
class LinkGate;
class LinkWatch;
class OPSCOM;

class DisplaySearcher : public QObject
{
    Q_OBJECT
public:
    // Who started a search, for the program's output.
    enum class Origin { Start, User, NewPort };

    DisplaySearcher(OPSCOM *link, LinkGate *gate, LinkWatch *linkWatch, QObject *parent = nullptr);
    // Lets a search under way end after the port it is probing, and waits for it.
    ~DisplaySearcher() override;

    // The bring-up's scan on this thread, while the window is built and before
    // the listener runs. The ports present now are never probed in the background.
    DisplaySearch searchAtStart();
    // The same scan again, asked for by the user: the port is closed first,
    // then the scan runs on a thread of its own. Nothing while a search runs.
    void searchAgain();
    bool isSearching() const { return worker != nullptr; }

    // While no display is found (the bring-up or the last search found none),
    // a port that appears is probed once. A port chosen by hand ends that.
    void awaitNewPorts();
    void stopAwaiting();

    // While held (a send under way), a port that appears waits for its probe.
    void holdProbes(bool hold);

signals:
    // Each start is followed by one end.
    void searchStarted();
    void searchEnded(DisplaySearcher::Origin origin, bool found);

private:
    void startSearch(Origin origin, const QStringList &names);
    void finished();
    // Watches without looking yet: the caller looks once it is ready to probe.
    void watchForNewPorts();
    void watchFolders();
    void checkNewPorts();
    // For the program's output: who started the search, and what it found.
    QString who() const;
    void logStart() const;
    void logOutcome() const;

    OPSCOM *link;
    LinkGate *gate;
    LinkWatch *linkWatch;

    // The search under way, if any, and what it found.
    QThread *worker = nullptr;
    Origin origin = Origin::Start;
    QStringList searched;
    std::vector<platform::PresentPort> newPortsSearched;  // with Origin::NewPort
    DisplaySearch result;
    QElapsedTimer clock;
    std::atomic<bool> stopping {false};

    // The ports seen when the waiting began, and those probed since.
    platform::NewPorts newPorts;
    bool awaiting = false;
    bool probesHeld = false;
    bool recheck = false;  // a change came while a search ran or probes were held
    // Made while awaiting only: at rest with the display found nothing watches.
    QFileSystemWatcher *folderWatch = nullptr;
    std::unique_ptr<platform::DeviceNotifications> deviceNotifications;
};

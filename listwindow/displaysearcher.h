// The searches for the display: the bring-up's, the one the user asks for
// from the port menu, the probe of a port that appears while no display is
// found, and the retries of the port where the display was last found. Each
// but the bring-up's runs off the GUI thread while the listener keeps away
// from the link, and hands the port to the listener when it is done. Where the
// display is found is kept in setting.ini as soon as it is found.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QStringList>
#include <QTimer>
#include <QVector>

#include <atomic>
#include <memory>

#include "messages/portscan.h"
#include "platform/serial/portwatch.h"

class QFileSystemWatcher;
class QThread;
class LinkGate;
class LinkWatch;
class OPSCOM;
class SettingsStore;

class DisplaySearcher : public QObject
{
    Q_OBJECT
public:
    // Who started a search, for the program's output.
    enum class Origin { Start, User, NewPort, Retry };

    DisplaySearcher(OPSCOM *link, LinkGate *gate, LinkWatch *linkWatch, SettingsStore *settings,
                    QObject *parent = nullptr);
    // Lets a search under way end after the port it is probing, and waits for it.
    ~DisplaySearcher() override;

    // The bring-up's scan on this thread, while the window is built and before
    // the listener runs: the last-found port first and alone, then the others
    // side by side. Of the ports present now, only the last-found one is ever
    // probed again in the background.
    DisplaySearch searchAtStart();
    // The same scan again, asked for by the user: the port is closed first,
    // then the scan runs on a thread of its own. While a retry runs, the
    // search follows it; nothing while another search runs.
    void searchAgain();
    bool isSearching() const { return worker != nullptr; }

    // While no display is found (the bring-up or the last search found none),
    // a port that appears is probed once, and the last-found port is probed
    // again 5, 10, 20 and 40 s after the search failed, then every 60 s. A
    // port chosen by hand ends both.
    void awaitNewPorts();
    void stopAwaiting();

    // While held (a send under way), a port that appears and a retry wait for
    // their probe.
    void holdProbes(bool hold);

    // The retries' times after a failed search, in milliseconds from the
    // failure: kRetryStepsMs, then every kRetryEveryMs.
    static const QVector<int> kRetryStepsMs;
    static constexpr int kRetryEveryMs = 60000;

signals:
    // Each start is followed by one end; a retry of the last-found port ends
    // without a start (it holds nothing of the user's).
    void searchStarted();
    void searchEnded(DisplaySearcher::Origin origin, bool found);

private:
    void startSearch(Origin origin, const QStringList &names, const QString &first = QString());
    void finished();
    // The last-found port when the device found there is still behind its name.
    QString lastFoundPort() const;
    void rememberFound(const QString &port);
    void scheduleRetry();
    void retryLastFound();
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
    SettingsStore *settings;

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
    bool userSearchDue = false;  // asked for while a retry ran

    // The retries of the last-found port: the next one's place in the
    // schedule, and whether it came due while the link was held.
    QTimer retryTimer;
    int retryStep = 0;
    bool retryDue = false;
    // Made while awaiting only: at rest with the display found nothing watches.
    QFileSystemWatcher *folderWatch = nullptr;
    std::unique_ptr<platform::DeviceNotifications> deviceNotifications;
};

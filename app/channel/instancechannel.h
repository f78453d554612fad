// The running instance's channel (platform/instance/localchannel.h): a second start
// asks it to show its window, `--status` asks it where the display is, and
// `--search`, `--send` and `--quit` have it act for a script. One line each way,
// and for the acting requests a second line back with the outcome; the running
// instance answers on its GUI thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <mutex>
#include <memory>
#include <string>
#include <thread>

#include <QObject>
#include <QString>

#include "platform/instance/localchannel.h"

struct LinkStatus;

namespace instancechannel {

// How long a caller waits for the running instance, connecting included.
constexpr int kAnswerTimeoutMs = 2000;

// Requests and the answers to "show".
inline const char *const kShow = "show";
inline const char *const kShown = "shown";          // the window is up, raised and active
inline const char *const kStarting = "starting";     // no window yet to show
inline const char *const kStatus = "status";

// Requests on which the instance acts for a script: it answers "accepted", a
// tab and how long the outcome may take in milliseconds, and then sends the
// outcome ("<exit status>\t<line>") on the same connection. An outcome known
// at once (the instance is still starting, say) comes instead of "accepted".
// The instance ends the connection to "quit" by ending.
inline const char *const kSearch = "search";
inline const char *const kSend = "send";
inline const char *const kQuit = "quit";
inline const char *const kAccepted = "accepted";
// How long their outcomes may take after the acknowledgement: a search and
// an end; a send of n names takes its pauses, (n + 1) x 500 ms, and 5 s more.
constexpr int kSearchOutcomeMs = 10000;
constexpr int kQuitOutcomeMs = 10000;
int sendOutcomeMs(int names);
QString acceptedAnswer(int outcomeMs);

// The exit status and line of `--status`, and the answer that carries them.
// A port chosen by hand is open but nobody knows whether the display is
// behind it: that is not "connected".
enum StatusCode { Connected = 0, NotConnected = 1, NotRunning = 3, OpenedNotProbed = 5 };
QString statusAnswer(const LinkStatus &status);
QString startingStatusAnswer();
// The outcome of "search" once it has ended: the port found (0) or none (1).
QString searchOutcome(const LinkStatus &status);
// An outcome as the answer carries it: "<code>\t<line>".
QString outcome(int code, const QString &line);

// One per instance: the single-instance key and whom the instance serves
// (the user; on Windows the user and the session, platform::channelScope()).
std::string channelName();

struct Reply {
    bool reached = false;  // an instance listens (it may not have taken the call)
    bool answered = false; // and answered in time
    QString text;
};
// Asks the running instance of this user; waits at most kAnswerTimeoutMs,
// connecting included.
Reply ask(const char *request);

struct OutcomeReply {
    bool reached = false;       // an instance listens
    bool acknowledged = false;  // it took the request in time
    bool ended = false;         // after that it ended the connection without an outcome
    bool answered = false;      // its outcome came in time
    QString text;               // the outcome, "<code>\t<line>"
};
// Asks for one of the acting requests: waits kAnswerTimeoutMs for the
// acknowledgement, connecting included, then for as long as it says.
OutcomeReply askForOutcome(const char *request);

}  // namespace instancechannel

// The connection of a caller whose outcome comes after the answer. The
// server hands one to each request; an answerer that keeps a copy keeps the
// connection, and sends the outcome through it later. Copies share the one
// connection, which is closed when the outcome has gone, or when the last
// copy goes away without one. GUI thread only.
class LaterReply
{
public:
    // Writes the outcome line and closes; only the first outcome counts. An
    // outcome sent before the answer has gone waits for it. A caller that has
    // gone is no error: the work is done all the same.
    void send(const QString &line) const;
    // Tells the caller, once more, that the outcome comes within `outcomeMs`
    // from now: a request that waited for its turn behind another search or
    // send promises its time from when its own work begins.
    void extend(int outcomeMs) const;

private:
    friend class InstanceServer;
    struct Connection;
    explicit LaterReply(std::shared_ptr<Connection> connection) : connection(std::move(connection)) {}
    void answer(const QString &line) const;

    std::shared_ptr<Connection> connection;
};

// Listens for the questions of later starts while the program runs. A thread
// takes the callers; each caller's request is read on a thread of its own, up
// to kMaxCallersAtOnce at once, so that an idle or slow caller holds up no
// other; each request is answered on the thread that made the server, unless
// its caller has given up meanwhile. When the system lets it take no more
// callers, it stops listening altogether, so that callers learn at once that
// no one answers rather than wait in vain.
class InstanceServer : public QObject
{
    Q_OBJECT
public:
    // Callers served at once. One more while all are taken sends away the
    // one that has waited longest without a request (kIdleCallerMs at
    // least), so that idle callers, however many, cannot keep a caller out.
    static constexpr int kMaxCallersAtOnce = 16;
    static constexpr int kIdleCallerMs = 200;

    // The answer to `request`; `later` is the caller's connection, for an
    // outcome that follows (see LaterReply).
    using Answer = std::function<QString(const QString &request, const LaterReply &later)>;
    explicit InstanceServer(Answer answer, QObject *parent = nullptr);
    ~InstanceServer() override;

    bool isListening() const { return listening; }

private:
    struct Caller {
        platform::ChannelHandle connection;
        std::chrono::steady_clock::time_point since;
        bool reading = true;  // its request is still being read
    };

    void serve();
    void admit(platform::ChannelHandle connection);
    void readRequest(platform::ChannelHandle connection);
    void reply(platform::ChannelHandle connection, const QString &request);
    void forgetLocked(platform::ChannelHandle connection);

    Answer answer;
    platform::ChannelHandle listener = platform::kNoChannel;
    bool listening = false;
    std::atomic<bool> stopping {false};
    std::atomic<bool> failed {false};  // serving ended by itself and closed the listener
    std::thread waiter;
    // The callers taken and not yet closed, and the reading threads still running.
    std::mutex callersLock;
    std::condition_variable callersChanged;
    std::list<Caller> callers;
    int readers = 0;
};

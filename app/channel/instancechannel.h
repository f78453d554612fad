// The running instance's channel (platform/instance/localchannel.h): a second start
// asks it to show its window, and `--status` asks it where the display is.
// One line each way; the running instance answers on its GUI thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <mutex>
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

// The exit status and line of `--status`, and the answer that carries them.
enum StatusCode { Connected = 0, NotConnected = 1, NotRunning = 3 };
QString statusAnswer(const LinkStatus &status);
QString startingStatusAnswer();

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

}  // namespace instancechannel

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

    using Answer = std::function<QString(const QString &request)>;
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

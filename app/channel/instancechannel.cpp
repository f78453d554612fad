#include "instancechannel.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <set>

#include <QDebug>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMetaObject>

#include "instancekeys.h"
#include "messages/linkwatch.h"
#include "platform/instance/foreground.h"

namespace instancechannel {

// How long the running instance waits for a connected caller's request.
constexpr int kRequestTimeoutMs = 1000;
// The longest request it reads: every request is one short word.
constexpr std::size_t kMaxRequestLength = 32;
// The longest wait for an outcome a caller believes an acknowledgement about.
constexpr int kLongestOutcomeMs = 3600 * 1000;
// A wait for an outcome that ended this much before its time ended because
// the instance closed the connection, not because the time was up.
constexpr int kClosedEarlyMarginMs = 50;

namespace {

// The device itself, not a link to it (a ports folder's entry, a stable
// name under /dev/serial), as " (/dev/ttyUSB0)"; on Windows the device is the
// port's own name, and nothing is added.
QString deviceNote(const LinkStatus &status)
{
    const QString resolved = QFileInfo(status.device).canonicalFilePath();
    const QString device = resolved.isEmpty() ? status.device : resolved;
    if (!device.isEmpty() && device != status.port)
        return QStringLiteral(" (%1)").arg(device);
    return QString();
}

QString withDevice(const LinkStatus &status, const char *what)
{
    return status.port + QLatin1Char(' ') + QLatin1String(what) + deviceNote(status);
}

QString answerLine(StatusCode code, const QString &line)
{
    return outcome(code, line);
}

}  // namespace

QString statusAnswer(const LinkStatus &status)
{
    switch (status.state) {
    case LinkStatus::State::Found:
        return answerLine(Connected, withDevice(status, "connected"));
    case LinkStatus::State::Opened:
        return answerLine(OpenedNotProbed, withDevice(status, "open, not probed"));
    case LinkStatus::State::Lost:
        return answerLine(NotConnected, status.port + QStringLiteral(" lost, waiting"));
    case LinkStatus::State::Searching:
        return answerLine(NotConnected, QStringLiteral("searching for the display"));
    case LinkStatus::State::NoDisplay:
        break;
    }
    return answerLine(NotConnected, QStringLiteral("no display"));
}

QString startingStatusAnswer()
{
    return answerLine(NotConnected, QStringLiteral("starting"));
}

QString searchOutcome(const LinkStatus &status)
{
    if (status.state == LinkStatus::State::Found)
        return answerLine(Connected, QStringLiteral("Display found on ") + status.port + deviceNote(status));
    return answerLine(NotConnected, QStringLiteral("No display answered."));
}

QString outcome(int code, const QString &line)
{
    return QString::number(code) + QLatin1Char('\t') + line;
}

int sendOutcomeMs(int names)
{
    return (names + 1) * 500 + 5000;
}

QString acceptedAnswer(int outcomeMs)
{
    return QLatin1String(kAccepted) + QLatin1Char('\t') + QString::number(outcomeMs);
}

std::string channelName()
{
    return std::string("vantor-") + kInstanceSegmentKey + "-" + platform::channelScope();
}

Reply ask(const char *request)
{
    Reply reply;
    const auto start = std::chrono::steady_clock::now();
    const platform::ChannelHandle channel =
        platform::connectChannel(channelName(), kAnswerTimeoutMs, &reply.reached);
    if (channel == platform::kNoChannel)
        return reply;
    // The instance is to bring its window to the front, which Windows lets it
    // do only with the right this start, just made by the user, holds.
    if (std::strcmp(request, kShow) == 0)
        platform::allowForeground(platform::channelPeerProcess(channel));
    const int spent = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
    std::string line;
    if (platform::writeChannel(channel, std::string(request) + "\n")
        && platform::readChannelLine(channel, &line, std::max(0, kAnswerTimeoutMs - spent))) {
        reply.answered = true;
        reply.text = QString::fromUtf8(line.c_str());
    }
    platform::closeChannel(channel);
    return reply;
}

OutcomeReply askForOutcome(const char *request)
{
    OutcomeReply reply;
    QElapsedTimer clock;
    clock.start();
    const platform::ChannelHandle channel =
        platform::connectChannel(channelName(), kAnswerTimeoutMs, &reply.reached);
    if (channel == platform::kNoChannel)
        return reply;
    std::string line;
    if (!platform::writeChannel(channel, std::string(request) + "\n")
        || !platform::readChannelLine(channel, &line, std::max(0, kAnswerTimeoutMs - int(clock.elapsed())))) {
        platform::closeChannel(channel);
        return reply;
    }
    reply.acknowledged = true;
    const QString first = QString::fromUtf8(line.c_str());
    const QString accepted = QLatin1String(kAccepted) + QLatin1Char('\t');
    if (!first.startsWith(accepted)) {
        // The outcome was known at once.
        reply.answered = true;
        reply.text = first;
        platform::closeChannel(channel);
        return reply;
    }
    int outcomeMs = std::clamp(first.mid(accepted.size()).toInt(), 0, kLongestOutcomeMs);
    clock.restart();
    // A request that waited for its turn is acknowledged again when its work
    // begins, with the time from then.
    for (;;) {
        if (!platform::readChannelLine(channel, &line, std::max(0, outcomeMs - int(clock.elapsed())))) {
            reply.ended = clock.elapsed() + kClosedEarlyMarginMs < outcomeMs;
            break;
        }
        const QString text = QString::fromUtf8(line.c_str());
        if (text.startsWith(accepted)) {
            outcomeMs = std::clamp(text.mid(accepted.size()).toInt(), 0, kLongestOutcomeMs);
            clock.restart();
            continue;
        }
        reply.answered = true;
        reply.text = text;
        break;
    }
    platform::closeChannel(channel);
    return reply;
}

}  // namespace instancechannel

struct LaterReply::Connection {
    explicit Connection(platform::ChannelHandle handle) : handle(handle) {}
    ~Connection() { close(); }
    void write(const QString &line) { platform::writeChannel(handle, line.toUtf8().toStdString() + "\n"); }
    void close()
    {
        if (handle != platform::kNoChannel)
            platform::closeChannel(handle);
        handle = platform::kNoChannel;
    }

    platform::ChannelHandle handle;
    bool answered = false;
    bool hasOutcome = false;  // an outcome sent before the answer had gone
    QString outcome;
};

void LaterReply::answer(const QString &line) const
{
    connection->write(line);
    connection->answered = true;
    if (connection->hasOutcome) {
        connection->write(connection->outcome);
        connection->close();
    }
}

void LaterReply::extend(int outcomeMs) const
{
    if (connection->handle == platform::kNoChannel || connection->hasOutcome || !connection->answered)
        return;
    connection->write(instancechannel::acceptedAnswer(outcomeMs));
}

void LaterReply::send(const QString &line) const
{
    if (connection->handle == platform::kNoChannel || connection->hasOutcome)
        return;
    if (!connection->answered) {
        connection->hasOutcome = true;
        connection->outcome = line;
        return;
    }
    connection->hasOutcome = true;
    connection->write(line);
    connection->close();
}

InstanceServer::InstanceServer(Answer answerRequest, QObject *parent)
    : QObject(parent), answer(std::move(answerRequest))
{
    listener = platform::listenChannel(instancechannel::channelName());
    listening = listener != platform::kNoChannel;
    if (listening)
        waiter = std::thread(&InstanceServer::serve, this);
}

// The program ends without destroying its server; a server that goes away
// (in the tests) wakes its thread by connecting to itself. If even that
// fails while the thread still waits, the thread is left waiting rather than
// the caller.
InstanceServer::~InstanceServer()
{
    if (!waiter.joinable())
        return;
    stopping = true;
    const platform::ChannelHandle wake = failed
        ? platform::kNoChannel
        : platform::connectChannel(instancechannel::channelName(), instancechannel::kAnswerTimeoutMs);
    if (wake == platform::kNoChannel && !failed) {
        waiter.detach();
        return;
    }
    waiter.join();
    platform::closeChannel(wake);
    if (!failed)
        platform::closeChannel(listener);
    // The readers still running are sent away; the callers whose answer was
    // still to come are closed unanswered.
    std::unique_lock<std::mutex> lock(callersLock);
    for (const Caller &caller : callers)
        if (caller.reading)
            platform::interruptChannel(caller.connection);
    callersChanged.wait(lock, [this] { return readers == 0; });
    for (const Caller &caller : callers)
        platform::closeChannel(caller.connection);
    callers.clear();
}

void InstanceServer::serve()
{
    // What the listener lived through, said once each for the whole run.
    std::set<std::string> said;
    const platform::ChannelNotice notice = [&said](const std::string &what) {
        if (said.insert(what).second)
            qWarning().noquote() << "Channel for later starts:" << QString::fromStdString(what);
    };
    while (!stopping) {
        const platform::ChannelHandle connection = platform::acceptChannel(listener, notice);
        if (connection == platform::kNoChannel) {
            if (stopping)
                return;
            // The system lets no more callers in (out of descriptors, say).
            // Closing the listener takes its name away, so that a caller is
            // told at once that no instance answers, instead of waiting out
            // its time in a queue nobody empties.
            qWarning() << "The channel for later starts failed: it is closed, and later starts act as if none ran";
            failed = true;
            platform::closeChannel(listener);
            return;
        }
        if (stopping) {
            platform::closeChannel(connection);
            return;
        }
        admit(connection);
    }
}

// Makes room for `connection` among the callers served at once, and starts
// reading its request. While every place is taken by a caller whose answer
// is to come (the GUI thread is busy), the next caller waits here, as it
// would for the answer itself.
void InstanceServer::admit(platform::ChannelHandle connection)
{
    using Clock = std::chrono::steady_clock;
    std::unique_lock<std::mutex> lock(callersLock);
    while (static_cast<int>(callers.size()) >= kMaxCallersAtOnce && !stopping) {
        const auto idleSince = Clock::now() - std::chrono::milliseconds(kIdleCallerMs);
        for (const Caller &caller : callers) {
            if (caller.reading && caller.since <= idleSince) {
                // Its reader closes it and frees its place.
                platform::interruptChannel(caller.connection);
                break;
            }
        }
        callersChanged.wait_for(lock, std::chrono::milliseconds(50));
    }
    callers.push_back(Caller {connection, Clock::now()});
    ++readers;
    lock.unlock();
    std::thread(&InstanceServer::readRequest, this, connection).detach();
}

void InstanceServer::readRequest(platform::ChannelHandle connection)
{
    std::string line;
    const bool read = platform::readChannelLine(connection, &line, instancechannel::kRequestTimeoutMs,
                                                instancechannel::kMaxRequestLength);
    std::lock_guard<std::mutex> lock(callersLock);
    --readers;
    if (!read || stopping) {
        forgetLocked(connection);
        return;
    }
    for (Caller &caller : callers)
        if (caller.connection == connection)
            caller.reading = false;
    const QString request = QString::fromUtf8(line.c_str());
    QMetaObject::invokeMethod(this, [this, connection, request] { reply(connection, request); },
                              Qt::QueuedConnection);
    callersChanged.notify_all();
}

void InstanceServer::reply(platform::ChannelHandle connection, const QString &request)
{
    // A caller that has given up (its time ran out while this thread was
    // busy or the process stopped) is not served: what it asked for is no
    // longer wanted, and a window shown now would come for nobody. Once
    // begun, an answer is finished, an outcome that follows included.
    if (platform::channelPeerGone(connection)) {
        qInfo().noquote() << "Request dropped, its caller has given up:" << request;
        std::lock_guard<std::mutex> lock(callersLock);
        forgetLocked(connection);
        return;
    }
    {
        // The caller's place is free once its request is answered; the
        // connection itself stays open for as long as the answerer keeps its
        // LaterReply, and closes with the last copy.
        std::lock_guard<std::mutex> lock(callersLock);
        callers.remove_if([connection](const Caller &caller) { return caller.connection == connection; });
        callersChanged.notify_all();
    }
    const LaterReply later(std::make_shared<LaterReply::Connection>(connection));
    later.answer(answer(request, later));
}

// Closes `connection` and frees its place; callersLock is held.
void InstanceServer::forgetLocked(platform::ChannelHandle connection)
{
    callers.remove_if([connection](const Caller &caller) { return caller.connection == connection; });
    platform::closeChannel(connection);
    callersChanged.notify_all();
}

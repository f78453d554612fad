#include "instancechannel.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <set>

#include <QDebug>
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

namespace {

QString withDevice(const LinkStatus &status, const char *what)
{
    QString line = status.port + QLatin1Char(' ') + QLatin1String(what);
    // The device itself, not a link to it (a ports folder's entry, a stable
    // name under /dev/serial); on Windows the device is the port's own name.
    const QString resolved = QFileInfo(status.device).canonicalFilePath();
    const QString device = resolved.isEmpty() ? status.device : resolved;
    if (!device.isEmpty() && device != status.port)
        line += QStringLiteral(" (%1)").arg(device);
    return line;
}

QString answerLine(StatusCode code, const QString &line)
{
    return QString::number(code) + QLatin1Char('\t') + line;
}

}  // namespace

QString statusAnswer(const LinkStatus &status)
{
    switch (status.state) {
    case LinkStatus::State::Found:
        return answerLine(Connected, withDevice(status, "connected"));
    case LinkStatus::State::Opened:
        return answerLine(Connected, withDevice(status, "open, not probed"));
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

}  // namespace instancechannel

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
    // begun, an answer is finished.
    if (platform::channelPeerGone(connection))
        qInfo().noquote() << "Request dropped, its caller has given up:" << request;
    else
        platform::writeChannel(connection, answer(request).toUtf8().toStdString() + "\n");
    std::lock_guard<std::mutex> lock(callersLock);
    forgetLocked(connection);
}

// Closes `connection` and frees its place; callersLock is held.
void InstanceServer::forgetLocked(platform::ChannelHandle connection)
{
    callers.remove_if([connection](const Caller &caller) { return caller.connection == connection; });
    platform::closeChannel(connection);
    callersChanged.notify_all();
}

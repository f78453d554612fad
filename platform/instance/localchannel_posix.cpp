// Unix-domain sockets in the user's instance folder, made by the owner for the
// owner alone. Every wait has a time limit, connecting included.
#include "localchannel.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "instancefolder.h"

namespace platform {

namespace {

// Connections that may wait for the listener to take them. A caller beyond
// them is not queued: it tries again until its time runs out.
constexpr int kBacklog = 8;
// How often such a caller tries again.
constexpr int kRetryMs = 20;

struct Channel {
    int fd = -1;
    std::string path;  // a listener's socket file, removed when it closes
};

Channel *channelOf(ChannelHandle handle) { return reinterpret_cast<Channel *>(handle); }

ChannelHandle handleOf(int fd, const std::string &path = std::string())
{
    auto *channel = new Channel;
    channel->fd = fd;
    channel->path = path;
    return reinterpret_cast<ChannelHandle>(channel);
}

// The socket's path, in the instance folder as checked now; empty when the
// folder is refused.
std::string socketPath(const std::string &name)
{
    const InstanceFolder folder = instanceFolder();
    if (!folder.problem.empty())
        return std::string();
    return folder.path + "/" + name;
}

// The longest path a socket's address holds, its closing NUL left out.
constexpr std::size_t kLongestSocketPath = sizeof(sockaddr_un::sun_path) - 1;

bool addressOf(const std::string &path, sockaddr_un *address)
{
    std::memset(address, 0, sizeof *address);
    address->sun_family = AF_UNIX;
    if (path.size() > kLongestSocketPath)
        return false;
    std::memcpy(address->sun_path, path.c_str(), path.size() + 1);
    return true;
}

// Whether the process at the other end of `fd` runs as this process's user.
bool peerIsThisUser(int fd)
{
    ucred peer {};
    socklen_t size = sizeof peer;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::getuid();
}

long long nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

std::string currentUserId()
{
    return std::to_string(static_cast<unsigned long>(::getuid()));
}

std::string channelProblem(const std::string &name)
{
    const std::string path = socketPath(name);
    if (path.size() <= kLongestSocketPath)
        return std::string();
    return "socket path " + path + " is " + std::to_string(path.size()) + " bytes, longer than the "
           + std::to_string(kLongestSocketPath) + " a socket's address holds";
}

std::string channelScope()
{
    return currentUserId();
}

ChannelHandle listenChannel(const std::string &name)
{
    const std::string path = socketPath(name);
    sockaddr_un address;
    if (path.empty() || !addressOf(path, &address))
        return kNoChannel;
    // Not inherited by the programs the launcher starts.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return kNoChannel;
    ::unlink(path.c_str());
    // The socket file is made with the owner's rights alone; the umask is the
    // process's, and nothing else of the program makes files at this moment.
    const mode_t previous = ::umask(0077);
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    ::umask(previous);
    if (!bound || ::chmod(path.c_str(), S_IRUSR | S_IWUSR) != 0 || ::listen(fd, kBacklog) != 0) {
        ::close(fd);
        return kNoChannel;
    }
    return handleOf(fd, path);
}

ChannelHandle acceptChannel(ChannelHandle listener, const ChannelNotice & /*notice*/)
{
    const Channel *channel = channelOf(listener);
    if (!channel)
        return kNoChannel;
    for (;;) {
        // A client that hung up while it waited is taken all the same (its
        // connection reads as closed) or reported as aborted.
        const int fd = ::accept4(channel->fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            return kNoChannel;
        }
        // The file's rights keep other users out; the peer's credentials make sure.
        if (peerIsThisUser(fd))
            return handleOf(fd);
        ::close(fd);
    }
}

ChannelHandle connectChannel(const std::string &name, int timeoutMs, bool *listens)
{
    if (listens)
        *listens = false;
    const std::string path = socketPath(name);
    sockaddr_un address;
    if (path.empty() || !addressOf(path, &address))
        return kNoChannel;
    const long long deadline = nowMs() + std::max(0, timeoutMs);
    // Without blocking: a listener whose queue is full (a hung instance)
    // would otherwise keep a blocking connect waiting without any limit.
    int fd = -1;
    for (;;) {
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0)
            return kNoChannel;
        if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0)
            break;
        const int error = errno;
        ::close(fd);
        fd = -1;
        if (error != EAGAIN && error != EINTR)
            return kNoChannel;
        // The queue is full: someone listens but takes no one now.
        if (error == EAGAIN && listens)
            *listens = true;
        const long long left = deadline - nowMs();
        if (left <= 0)
            return kNoChannel;
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min<long long>(left, kRetryMs)));
    }
    // A socket of another user is not ours to ask (the folder keeps others
    // out; the peer's credentials make sure).
    if (!peerIsThisUser(fd)) {
        if (listens)
            *listens = false;
        ::close(fd);
        return kNoChannel;
    }
    // Reads and writes wait through poll with their own limits.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (listens)
        *listens = true;
    return handleOf(fd);
}

bool readChannelLine(ChannelHandle handle, std::string *line, int timeoutMs, std::size_t maxLength)
{
    const Channel *channel = channelOf(handle);
    if (!channel || !line)
        return false;
    line->clear();
    const long long deadline = nowMs() + timeoutMs;
    for (;;) {
        const long long left = deadline - nowMs();
        if (left < 0)
            return false;
        pollfd wait {channel->fd, POLLIN, 0};
        const int ready = ::poll(&wait, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false;
        char c;
        const ssize_t n = ::recv(channel->fd, &c, 1, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        if (c == '\n')
            return true;
        // A caller that sends no line break does not make the reader hoard.
        if (line->size() >= maxLength)
            return false;
        *line += c;
    }
}

bool writeChannel(ChannelHandle handle, const std::string &text)
{
    const Channel *channel = channelOf(handle);
    if (!channel)
        return false;
    std::size_t done = 0;
    while (done < text.size()) {
        // A reader that gave up is no reason for SIGPIPE.
        const ssize_t n = ::send(channel->fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

void closeChannel(ChannelHandle handle)
{
    Channel *channel = channelOf(handle);
    if (!channel)
        return;
    ::close(channel->fd);
    if (!channel->path.empty())
        ::unlink(channel->path.c_str());
    delete channel;
}

void interruptChannel(ChannelHandle handle)
{
    // A shut socket reads as closed from now on, in any thread.
    if (const Channel *channel = channelOf(handle))
        ::shutdown(channel->fd, SHUT_RDWR);
}

bool channelPeerGone(ChannelHandle handle)
{
    const Channel *channel = channelOf(handle);
    if (!channel)
        return true;
    pollfd state {channel->fd, POLLRDHUP, 0};
    return ::poll(&state, 1, 0) > 0 && (state.revents & (POLLHUP | POLLRDHUP | POLLERR | POLLNVAL)) != 0;
}

std::uint32_t channelPeerProcess(ChannelHandle handle)
{
    const Channel *channel = channelOf(handle);
    ucred peer {};
    socklen_t size = sizeof peer;
    if (!channel || ::getsockopt(channel->fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0)
        return 0;
    return static_cast<std::uint32_t>(peer.pid);
}

}  // namespace platform

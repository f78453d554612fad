// A channel between the processes of one user on this computer: a running
// instance listens on it, later starts and the command line ask it questions.
// Linux: a Unix-domain socket in the user's instance folder (instancefolder.h),
// which no other user may enter. Windows: a named pipe whose access list names
// only the current user, and whose server the client checks runs as that user.
// Plain C++: one line goes each way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace platform {

using ChannelHandle = std::intptr_t;
constexpr ChannelHandle kNoChannel = 0;

// The longest line readChannelLine takes unless told otherwise.
constexpr std::size_t kMaxChannelLine = 4096;

// Identifies the user who runs this process (the user id on Linux, the
// user's security identifier on Windows), for names that are one per user.
std::string currentUserId();

// Whom one running instance serves, for the channel's name: the user on
// Linux (currentUserId()); the user and the session on Windows, as the
// single-instance guard's objects are per session, so that each session of
// one user has its own instance and that instance its own channel.
std::string channelScope();

// Why the channel `name` can never be had here, one line; empty when it can.
// Linux: a socket path longer than the 107 bytes a socket's address holds
// (a refused instance folder is instanceFolder()'s to say). Windows: empty.
std::string channelProblem(const std::string &name);

// Listens on the channel `name` (letters, digits, '-' and '.'), reachable by
// this user's processes only. kNoChannel when the system refuses (on Linux
// also when the instance folder is refused). On Linux a socket left by an
// instance that was killed is replaced: only the one running instance listens.
ChannelHandle listenChannel(const std::string &name);

// Waits for the next process to connect and returns the connection, or
// kNoChannel when the listener can serve no more. A connection from another
// user is refused here. A client that hung up before it was taken, or a pipe
// instance the system would not make for the next client (Windows), does not
// end the wait: `notice`, when given, is called with a line saying which, on
// the waiting thread.
using ChannelNotice = std::function<void(const std::string &what)>;
ChannelHandle acceptChannel(ChannelHandle listener, const ChannelNotice &notice = ChannelNotice());

// Connects to the channel `name` within `timeoutMs`, which the connection
// itself counts against (a listener that takes no one is waited for no
// longer); kNoChannel when that fails. `listens`, when given, tells whether
// an instance of this user listens there all the same (it did not take the
// connection in time; on Windows a pipe whose every instance stays busy
// cannot be told from another user's, and counts as none). A listener of
// another user is no instance.
ChannelHandle connectChannel(const std::string &name, int timeoutMs, bool *listens = nullptr);

// Reads up to the first line break (not included) within `timeoutMs`. False
// when the time runs out, the other side closes first, or the line grows
// longer than `maxLength`.
bool readChannelLine(ChannelHandle channel, std::string *line, int timeoutMs,
                     std::size_t maxLength = kMaxChannelLine);

// Writes `text` whole; false when the other side is gone.
bool writeChannel(ChannelHandle channel, const std::string &text);

// Closes a connection or a listener (the listener's name goes with it).
void closeChannel(ChannelHandle channel);

// From another thread: makes a readChannelLine that waits on `channel`, and
// every later one, return false at once. The connection stays open until
// closeChannel.
void interruptChannel(ChannelHandle channel);

// Whether the other end of a connection has closed it, so that nothing
// written now would reach anyone. Does not wait.
bool channelPeerGone(ChannelHandle channel);

// The process id of the listening instance at the other end of a connection
// made by connectChannel, as the system reports it; 0 when it does not say.
std::uint32_t channelPeerProcess(ChannelHandle channel);

}  // namespace platform

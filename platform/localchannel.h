// A channel between the processes of one user on this computer: a running
// instance listens on it, later starts and the command line ask it questions.
// Linux: a Unix-domain socket in the temporary folder that only its owner may
// reach. Windows: a named pipe whose access list names only the current user.
// Plain C++: one line goes each way.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

using ChannelHandle = std::intptr_t;
constexpr ChannelHandle kNoChannel = 0;

// Identifies the user who runs this process (the user id on Linux, the
// user's security identifier on Windows), for names that are one per user.
std::string currentUserId();

// Listens on the channel `name` (letters, digits, '-' and '.'), reachable by
// this user's processes only. kNoChannel when the system refuses. On Linux a
// socket left by an instance that was killed is replaced: only the one
// running instance listens.
ChannelHandle listenChannel(const std::string &name);

// Waits for the next process to connect and returns the connection, or
// kNoChannel on failure. A connection from another user is refused here.
ChannelHandle acceptChannel(ChannelHandle listener);

// Connects to the channel `name` within `timeoutMs`; kNoChannel when nobody
// listens on it.
ChannelHandle connectChannel(const std::string &name, int timeoutMs);

// Reads up to the first line break (not included) within `timeoutMs`. False
// when the time runs out or the other side closes first.
bool readChannelLine(ChannelHandle channel, std::string *line, int timeoutMs);

// Writes `text` whole; false when the other side is gone.
bool writeChannel(ChannelHandle channel, const std::string &text);

// Closes a connection or a listener (the listener's name goes with it).
void closeChannel(ChannelHandle channel);

// The process id of the listening instance at the other end of a connection
// made by connectChannel, as the system reports it; 0 when it does not say.
std::uint32_t channelPeerProcess(ChannelHandle channel);

}  // namespace platform

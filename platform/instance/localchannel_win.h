// The check the Windows channel's client makes of the process that serves the
// pipe, on its own so that its test can hand it the identifiers it compares.
// Windows only.
#pragma once

#include <windows.h>

#include <string>

#include "localchannel.h"

namespace platform {

// Whether the user `server` that a pipe's server process runs as is this
// user `self`. A missing or malformed identifier is nobody's.
bool sameUser(PSID server, PSID self);

// connectChannel with the user the server must run as given: connectChannel
// passes this process's user; a test passes another, since every process
// under Wine runs as one user.
ChannelHandle connectChannelExpecting(const std::string &name, int timeoutMs, PSID expectedServer,
                                      bool *listens = nullptr);

// The pipe of a connection, for a test that looks at it from the server's side.
HANDLE channelPipe(ChannelHandle channel);

}  // namespace platform

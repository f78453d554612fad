// The check the Windows channel's client makes of the process that serves the
// pipe, on its own so that its test can hand it the identifiers it compares.
// Windows only.
#pragma once

#include <windows.h>

namespace platform {

// Whether the user `server` that a pipe's server process runs as is this
// user `self`. A missing or malformed identifier is nobody's.
bool sameUser(PSID server, PSID self);

}  // namespace platform

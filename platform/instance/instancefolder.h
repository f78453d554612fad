// Where the running instance of one user keeps what other processes of that
// user must find: on Linux the single-instance guard's lock files
// (instanceguard.h) and the local channel's socket (localchannel.h). The place
// depends on the user alone, not on the environment or the session, so that
// every start and every caller of the user finds the same one. No other user
// can make a name in it first.
// Linux: <home>/.local/state/vantor-assistant/instance-<hostname>, <home> from
// the user database (never $HOME, $XDG_*, $TMPDIR or /run/user); missing
// folders made with mode 0700; checked at every use: a folder, not a link,
// of the user, mode 0700, in a folder no other user may write. A missing home
// is refused, with no other place instead. Windows: no folder; the guard's
// kernel objects and the channel's pipe keep their names, which are per
// session and per user.
// Plain C++.
#pragma once

#include <string>

namespace platform {

// For tests: a folder that stands for the user's home folder (the folder is
// then <root>/.local/state/vantor-assistant/instance-<hostname>), so that a
// test has a folder of its own and can lay out what another user might have
// made. Linux only.
inline const char *const kInstanceRootVariable = "VANTOR_INSTANCE_ROOT";

struct InstanceFolder {
    std::string path;     // empty where the system needs no folder (Windows)
    std::string problem;  // why the folder may not be used, one line; empty when it may
};

// Finds this user's folder, makes it when it is missing, and checks it. A
// folder that fails the check (not a folder, a symbolic link, another user's,
// open to others) is refused, never repaired or removed: `problem` says why.
InstanceFolder instanceFolder();

}  // namespace platform

// Where the running instance of one user keeps what other processes of that
// user must find: on Linux the single-instance guard's lock files
// (instanceguard.h) and the local channel's socket (localchannel.h). The place
// depends on the user alone, not on TMPDIR or XDG_RUNTIME_DIR, so that a start
// from a login session, from cron or through sudo finds the same instance. No
// other user can make a name in it first.
// Linux: /run/user/<uid> when it is a real folder of the user with mode 0700,
// else /tmp/vantor-<uid>, made by the user with mode 0700 and checked the same
// way at every use. Windows: no folder; the guard's kernel objects and the
// channel's pipe keep their names, which are per session and per user.
// Plain C++.
#pragma once

#include <string>

namespace platform {

// For tests: a folder that stands for the file system's root when the folder
// is looked for (<root>/run/user/<uid>, else <root>/tmp/vantor-<uid>), so that
// a test has a folder of its own and can lay out what another user might have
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

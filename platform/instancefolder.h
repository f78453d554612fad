// Where the running instance of one user keeps what other processes of that
// user must find: the single-instance guard's keys and, on Linux, the local
// channel's socket (localchannel.h). The place depends on the user alone, not
// on TMPDIR or XDG_RUNTIME_DIR, so that a start from a login session, from
// cron or through sudo finds the same instance. No other user can make a name
// in it first.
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

// The native key of the guard's shared-memory segment `name`: on Linux a file
// in `folder` (the toolkit derives the System V key from it). Empty on
// Windows: the toolkit's own key for `name` stays.
std::string segmentKey(const InstanceFolder &folder, const std::string &name);

// While one exists, the toolkit makes the key files of its system semaphores
// in `folder` (on Unix it puts them in TMPDIR and takes no other place for
// them); TMPDIR is what it was again afterwards. Nothing changes on Windows,
// where a semaphore's name does not depend on a folder. Changing the
// environment is safe only while no other thread runs: at the very start.
class SemaphoreKeyScope
{
public:
    explicit SemaphoreKeyScope(const InstanceFolder &folder);
    ~SemaphoreKeyScope();
    SemaphoreKeyScope(const SemaphoreKeyScope &) = delete;
    SemaphoreKeyScope &operator=(const SemaphoreKeyScope &) = delete;

private:
    bool changed = false;
    bool hadValue = false;
    std::string previous;
};

}  // namespace platform

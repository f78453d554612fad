// When a process started: with its id, it names one process for good, where
// the id alone is reused once the process has ended. A reader of what a process
// wrote down (its id and start time) tells with it whether the writer still runs.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

enum class ProcessLookup {
    Running,  // the process runs; its start time was read
    Gone,     // no process has that id (or only one that has ended)
    Hidden,   // a process has that id, but this user may not look at it
};

struct ProcessStart {
    ProcessLookup lookup = ProcessLookup::Gone;
    // With Running: the start time, as text that is the same at every reading
    // and differs between two processes that had the same id, also across a
    // restart of the computer.
    //   Windows: the creation time as a FILETIME count (100 ns units since
    //            1601-01-01 UTC), in decimal.
    //   Linux:   the boot's id and the clock ticks from that boot to the
    //            start, "<boot_id>/<ticks>" (/proc/sys/kernel/random/boot_id
    //            and field 22 of /proc/<pid>/stat).
    std::string time;
    // With Running, when it can be read: who owns the files the process makes,
    // in the form fileOwner() (platform/files/ownfile.h) gives. Linux: its
    // file-system user id. Windows: its token's default owner, the user's
    // SID, or the Administrators' ("S-1-5-32-544") for an elevated process.
    std::string owner;
};

ProcessStart processStart(std::int64_t pid);

}  // namespace platform

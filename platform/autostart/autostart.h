// Starting the program at logon. On Windows one task of the Task Scheduler,
// shared by every administrator of the PC; elsewhere the user's XDG autostart
// entry (per user).
#pragma once

#include <string>

namespace platform {

// The copy of the program to start at logon.
struct AutostartProgram {
    std::string executable;  // its absolute path (UTF-8)
    std::string folder;      // the folder it runs in when started at logon
    // The packaged copy: on Linux the package's system-wide autostart entry
    // starts it, and only a user's override needs writing.
    bool installed = false;
};

struct AutostartState {
    // False when the state could not be read or changed; `problem` says why.
    bool known = false;
    // True only when the start at login would start a program that exists:
    // a task that is enabled, or an entry the desktop loads.
    bool on = false;
    // Not known because this process runs without elevation: on Windows the
    // task serves every administrator of the PC, so only an elevated process
    // may change it (and the scheduler may refuse to show it to another).
    // Never set elsewhere, where the switch is the user's own.
    bool needsElevation = false;
    std::string problem;
    // When known and off: why (no entry or task, switched off, refused by
    // the desktop, its program gone).
    std::string offReason;
};

// The name of the task (Windows) and of the entry's file (elsewhere, with ".desktop").
extern const char *const kAutostartName;

// Whether the program starts at logon.
AutostartState autostartState(const AutostartProgram &program);

// Makes the program start at logon, or not; returns the state afterwards.
AutostartState setAutostart(const AutostartProgram &program, bool on);

// The Task Scheduler's definition (XML, UTF-8) of the task that starts
// `command` in `workingFolder` when any member of the Administrators group
// logs on, with that member's full rights. The paths are used as given.
std::string logonTaskDefinition(const std::string &command, const std::string &workingFolder);

}  // namespace platform

// The command line for integrators: answers about the ports, the display and
// the running instance without a desktop, a window or the single-instance
// guard. The program and its console companion both run it, so that the
// options, their answers and their exit statuses are the same in both.
#pragma once

// What the executable that runs the command line says about itself.
struct CommandLineHost {
    // The folder the package installs the program into, fixed at build time
    // (platform/files/filelayout.h).
    const char *installedBinFolder = "";
    // The file name of the tray program beside this executable, for the
    // console companion; null for the tray program itself. The companion
    // starts that program when it is run without arguments, and the start
    // at logon starts it, whichever of the two switches it.
    const char *trayProgramFileName = nullptr;
};

// The exit statuses the modes add to those of --status
// (instancechannel::StatusCode) and the parser's 0 and 1.
enum CommandLineStatus {
    kUsageError = 2,
    // --autostart from a process without elevation, where the start at logon
    // is the administrators' (Windows): run again from an elevated prompt.
    kNeedsElevation = 4,
};

// True when the tray program's arguments ask for one of the command-line
// modes (or for options the program does not know, which the parser then
// refuses).
bool isCommandLineMode(int argc, char *argv[]);

// Runs the mode the arguments ask for and returns the process's exit status.
int runCommandLine(int argc, char *argv[], const CommandLineHost &host);

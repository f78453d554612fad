// The command line for integrators: answers about the ports and the display
// without a desktop, a window or the single-instance guard.
#pragma once

// True when the arguments ask for one of the command-line modes (or for
// options the program does not know, which the parser then refuses).
bool isCommandLineMode(int argc, char *argv[]);

// Runs the mode the arguments ask for and returns the process's exit status.
int runCommandLine(int argc, char *argv[]);

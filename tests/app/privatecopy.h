// Runs a test program from a copy of itself in a private temporary folder.
// MainWindow keeps setting.ini beside the executable, and every test program
// shares bin/ with the others (and with the real program), so tests that read
// or write the file would otherwise meet each other's settings when run in
// parallel. The copy also runs with private ports, runtime and data folders and
// its working directory in the private folder (for "./log.txt" and the marker).
#pragma once

// Call first in main(). Returns -1 in the copy (carry on with the tests);
// otherwise runs the copy with the same arguments and returns its exit code.
int runFromPrivateCopy(int argc, char **argv);

// The console companion of the tray program (vantor-assistant.com beside
// vantor-assistant.exe on Windows, where the command shells find it first by
// that name). The tray program is windowed and asks for administrator rights:
// from a prompt its answers reach no console, the shell does not wait for it,
// and every call raises the elevation prompt. The companion runs the same
// command line with the caller's rights and writes to the caller's console.
#include "app/commandline/commandline.h"

int main(int argc, char *argv[])
{
    CommandLineHost host;
    host.installedBinFolder = VANTOR_INSTALLED_BINDIR;
    host.trayProgramFileName = VANTOR_TRAY_PROGRAM;
    return runCommandLine(argc, argv, host);
}

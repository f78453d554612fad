/*
 * Opens one endpoint per process on the slave side of a pseudo-terminal, which a symlink named
 * COM3 in a temporary folder points to. Later calls get the same endpoint back. The master
 * descriptor, the paths and the endpoint are kept in shared state until an exit handler closes the
 * endpoint, removes the symlink and its folder, and closes the master last.
 */
#include "openlink.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "link/comdevice.h"
#include "link/opscom.h"
#include "link/pub.h"

namespace {
int masterFd = -1;
std::string portFolder;
std::string portLink;
OPSCOM *fuzzLink = nullptr;

void closeFuzzLink()
{
    if (fuzzLink)
        fuzzLink->Close();  // stops the reader thread before the pty goes
    if (!portLink.empty())
        unlink(portLink.c_str());
    if (!portFolder.empty())
        rmdir(portFolder.c_str());
    if (masterFd >= 0)
        close(masterFd);
}

[[noreturn]] void fail(const char *what)
{
    std::perror(what);
    std::abort();
}
}  // namespace

OPSCOM *openFuzzLink()
{
    if (fuzzLink)
        return fuzzLink;
    Pub_SetLogLevel(0);  // no log lines: they would only cost time

    masterFd = posix_openpt(O_RDWR | O_NOCTTY);
    if (masterFd < 0 || grantpt(masterFd) != 0 || unlockpt(masterFd) != 0)
        fail("posix_openpt");
    const char *slave = ptsname(masterFd);
    if (!slave)
        fail("ptsname");

    const char *tmp = std::getenv("TMPDIR");
    std::string folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/vantor-fuzz-XXXXXX";
    if (!mkdtemp(folder.data()))
        fail("mkdtemp");
    portFolder = folder;
    portLink = folder + "/COM3";
    if (symlink(slave, portLink.c_str()) != 0)
        fail("symlink");
    // Set before Open, which is given the bare name COM3 and no folder.
    setenv("VANTOR_PORTS", portFolder.c_str(), 1);

    fuzzLink = new OPSCOM;
    std::atexit(closeFuzzLink);
    if (fuzzLink->Open(QStringLiteral("COM3")) != 0)
        fail("OPSCOM::Open on the pty");
    return fuzzLink;
}

void clearReceived(OPSCOM *link)
{
    // The count and the skip lock separately, which is enough here because nobody writes to the
    // pty in between.
    link->device()->SkipCom(link->device()->unreadCount());
}

// Advisory locks on two files of the instance folder. The descriptors are
// closed on exec, so a program the launcher starts holds none of them.
#include "instanceguard.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace platform {

struct InstanceGuard::Handles {
    std::string checkPath;
    std::string claimPath;
    int check = -1;
    int claim = -1;
};

namespace {

// Opens (making it when missing) a lock file; never follows a link, although
// the folder is private and nobody else can plant one.
int openLockFile(const std::string &path)
{
    return ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
}

bool lock(int fd, int operation)
{
    int result;
    do
        result = ::flock(fd, operation);
    while (result != 0 && errno == EINTR);
    return result == 0;
}

}  // namespace

InstanceGuard::InstanceGuard(const InstanceFolder &folder, const std::string &checkName,
                             const std::string &claimName)
    : handles(new Handles)
{
    handles->checkPath = folder.path + "/" + checkName + ".lock";
    handles->claimPath = folder.path + "/" + claimName + ".lock";
}

InstanceGuard::~InstanceGuard()
{
    for (int fd : {handles->check, handles->claim})
        if (fd >= 0)
            ::close(fd);
}

bool InstanceGuard::lockCheck()
{
    if (handles->check < 0)
        handles->check = openLockFile(handles->checkPath);
    return handles->check >= 0 && lock(handles->check, LOCK_EX);
}

void InstanceGuard::unlockCheck()
{
    if (handles->check >= 0)
        lock(handles->check, LOCK_UN);
}

bool InstanceGuard::claim()
{
    if (handles->claim >= 0)
        return true;
    const int fd = openLockFile(handles->claimPath);
    if (fd < 0)
        return false;
    if (!lock(fd, LOCK_EX | LOCK_NB)) {
        ::close(fd);
        return false;
    }
    handles->claim = fd;
    return true;
}

}  // namespace platform

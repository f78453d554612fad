// Advisory locks on two files of the instance folder. The descriptors are
// closed on exec, so a program the launcher starts holds none of them.
#include "instanceguard.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace platform {

struct InstanceGuard::Handles {
    std::string checkPath;
    std::string claimPath;
    int check = -1;
    int claim = -1;
    std::string problem;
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

std::string failure(const char *what, const std::string &path, int error)
{
    return std::string(what) + " " + path + ": " + std::strerror(error);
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
    handles->problem.clear();
    if (handles->check < 0)
        handles->check = openLockFile(handles->checkPath);
    if (handles->check < 0) {
        handles->problem = failure("cannot open", handles->checkPath, errno);
        return false;
    }
    if (!lock(handles->check, LOCK_EX)) {
        handles->problem = failure("cannot lock", handles->checkPath, errno);
        return false;
    }
    return true;
}

void InstanceGuard::unlockCheck()
{
    if (handles->check >= 0)
        lock(handles->check, LOCK_UN);
}

bool InstanceGuard::claim()
{
    handles->problem.clear();
    if (handles->claim >= 0)
        return true;
    const int fd = openLockFile(handles->claimPath);
    if (fd < 0) {
        handles->problem = failure("cannot open", handles->claimPath, errno);
        return false;
    }
    if (!lock(fd, LOCK_EX | LOCK_NB)) {
        // Held by the running instance; any other error means it was not tried.
        const int error = errno;
        if (error != EWOULDBLOCK)
            handles->problem = failure("cannot lock", handles->claimPath, error);
        ::close(fd);
        return false;
    }
    handles->claim = fd;
    return true;
}

const std::string &InstanceGuard::problem() const
{
    return handles->problem;
}

}  // namespace platform

// The user's runtime folder when the login manager made one, else a folder of
// the user's own in /tmp. Both are found from the user id alone.
#include "instancefolder.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

std::string errorText(int error) { return std::strerror(error); }

std::string octal(unsigned mode)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04o", mode);
    return text;
}

// Empty when `path` is a folder (not a link to one) of this user that no one
// else may enter; otherwise what is wrong with it. lstat, so that a link
// another user planted is seen as a link.
std::string whyNotPrivate(const std::string &path)
{
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0)
        return "cannot be read (" + errorText(errno) + ")";
    if (S_ISLNK(info.st_mode))
        return "is a symbolic link";
    if (!S_ISDIR(info.st_mode))
        return "is not a folder";
    if (info.st_uid != ::getuid())
        return "belongs to user " + std::to_string(info.st_uid);
    if ((info.st_mode & 0777) != S_IRWXU)
        return "has mode " + octal(info.st_mode & 0777) + ", not 0700";
    return std::string();
}

// Makes `path` a folder with mode 0700 unless something has that name
// already; a dangling link is such a name too, and is not followed.
std::string makeFolder(const std::string &path)
{
    if (::mkdir(path.c_str(), S_IRWXU) != 0)
        return errno == EEXIST ? std::string() : "cannot be made (" + errorText(errno) + ")";
    // The umask may have taken some of the owner's rights; set them on the
    // folder just made, through a descriptor that cannot be a link.
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        ::fchmod(fd, S_IRWXU);
        ::close(fd);
    }
    return std::string();
}

InstanceFolder refused(const std::string &path, const std::string &why)
{
    return InstanceFolder{path, path + " " + why};
}

}  // namespace

InstanceFolder instanceFolder()
{
    std::string root;
    if (const char *value = std::getenv(kInstanceRootVariable)) {
        root = value;
        if (!root.empty() && root.front() != '/')
            return InstanceFolder{std::string(), std::string(kInstanceRootVariable) + " is not an absolute path"};
        while (!root.empty() && root.back() == '/')
            root.pop_back();
    }
    const std::string uid = std::to_string(static_cast<unsigned long>(::getuid()));

    // Made by the login manager for this user's sessions and removed with the
    // last of them; when it is anything else, it is not used.
    const std::string runtime = root + "/run/user/" + uid;
    if (whyNotPrivate(runtime).empty())
        return InstanceFolder{runtime, std::string()};

    // /tmp is shared: another user may have taken the name first, with a
    // file, a link or a folder of their own. Such a name is refused, never
    // removed, and the check is made again at every use.
    const std::string fallback = root + "/tmp/vantor-" + uid;
    std::string why = makeFolder(fallback);
    if (why.empty())
        why = whyNotPrivate(fallback);
    if (!why.empty())
        return refused(fallback, why);
    return InstanceFolder{fallback, std::string()};
}

}  // namespace platform

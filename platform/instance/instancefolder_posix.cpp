// One folder per user and computer under the home folder the user database
// gives: <home>/.local/state/vantor-assistant/instance-<hostname>. Nothing of
// the environment or the session counts, so every start and every caller of
// the user, from a login, from cron, through su or from a console, before or
// after a login manager made /run/user/<uid>, finds the same folder; and
// nothing cleans it away while an instance runs, as /tmp cleaners may.
// The host's name is in it because a home shared between computers would
// otherwise share a guard whose locks and socket hold on one computer alone.
#include "instancefolder.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

const char *const kStateFolder = "/.local/state";
const char *const kProgramFolder = "/vantor-assistant";
const char *const kInstancePrefix = "/instance-";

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

// Empty when no user but this one may put or replace a name in the folder
// `path`: a folder (not a link) of this user or of root that only its owner
// may write.
std::string whyOthersMayWrite(const std::string &path)
{
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0)
        return "cannot be read (" + errorText(errno) + ")";
    if (S_ISLNK(info.st_mode))
        return "is a symbolic link";
    if (!S_ISDIR(info.st_mode))
        return "is not a folder";
    if (info.st_uid != ::getuid() && info.st_uid != 0)
        return "belongs to user " + std::to_string(info.st_uid);
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return "may be written by other users (mode " + octal(info.st_mode & 07777) + ")";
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

// The user's home folder, from the user database; the test variable stands for it.
std::string homeFolder(std::string *problem)
{
    std::string home;
    if (const char *value = std::getenv(kInstanceRootVariable)) {
        home = value;
        if (home.empty() || home.front() != '/') {
            *problem = std::string(kInstanceRootVariable) + " is not an absolute path";
            return std::string();
        }
    } else {
        const passwd *user = ::getpwuid(::getuid());
        if (!user || !user->pw_dir || user->pw_dir[0] != '/') {
            *problem = "user " + std::to_string(static_cast<unsigned long>(::getuid()))
                       + " has no home folder in the user database";
            return std::string();
        }
        home = user->pw_dir;
    }
    while (home.size() > 1 && home.back() == '/')
        home.pop_back();
    if (home == "/")
        home.clear();
    return home;
}

// The host's name as a folder name may hold it.
std::string hostName()
{
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0 || !name[0])
        return "localhost";
    std::string safe;
    for (const char *c = name; *c; ++c)
        safe += (std::isalnum(static_cast<unsigned char>(*c)) || *c == '-' || *c == '.' || *c == '_') ? *c : '_';
    return safe;
}

}  // namespace

InstanceFolder instanceFolder()
{
    std::string problem;
    const std::string home = homeFolder(&problem);
    if (!problem.empty())
        return InstanceFolder{std::string(), problem};
    // A missing home is not made, and no other place is taken instead: a
    // second place is how a second instance of the user comes about.
    struct stat info;
    if (::stat((home.empty() ? "/" : home.c_str()), &info) != 0 || !S_ISDIR(info.st_mode))
        return InstanceFolder{std::string(), "home folder " + home + " is missing"};

    const std::string state = home + kStateFolder;
    const std::string program = state + kProgramFolder;
    const std::string folder = program + kInstancePrefix + hostName();
    // The folders on the way are made when missing, and only the last two
    // are checked: it is their names that another user must not take. The
    // parent is checked before anything is made in it.
    for (const std::string &path : {home + "/.local", state, program}) {
        const std::string why = makeFolder(path);
        if (!why.empty())
            return refused(path, why);
    }
    std::string why = whyOthersMayWrite(program);
    if (!why.empty())
        return refused(folder, "is in " + program + ", which " + why);
    why = makeFolder(folder);
    if (why.empty())
        why = whyNotPrivate(folder);
    if (!why.empty())
        return refused(folder, why);
    return InstanceFolder{folder, std::string()};
}

}  // namespace platform

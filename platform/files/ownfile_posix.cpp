// lstat for the name itself, stat for its folder (a folder reached through a
// link is the folder the name lands in), O_NOFOLLOW for the open.
#include "ownfile.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

std::string folderOf(const std::string &path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Empty when no user but this one (and root) may put or remove a name in `folder`.
std::string folderRefusal(const std::string &folder)
{
    struct stat info;
    // A missing folder holds nothing to fear; making the file there fails.
    if (::stat(folder.c_str(), &info) != 0)
        return errno == ENOENT ? std::string() : folder + " cannot be read (" + std::strerror(errno) + ")";
    if (info.st_uid != ::getuid() && info.st_uid != 0)
        return "its folder " + folder + " belongs to user " + std::to_string(info.st_uid);
    // A sticky folder (/tmp) lets others add names but not replace ours;
    // what they add at our name is caught below.
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (info.st_mode & S_ISVTX) == 0)
        return "its folder " + folder + " may be written by other users";
    return std::string();
}

std::string fileRefusal(const struct stat &info)
{
    if (S_ISLNK(info.st_mode))
        return "is a symbolic link";
    if (!S_ISREG(info.st_mode))
        return "is not a file";
    if (info.st_uid != ::getuid())
        return "belongs to user " + std::to_string(info.st_uid);
    return std::string();
}

}  // namespace

std::string ownFileRefusal(const std::string &path)
{
    const std::string folder = folderRefusal(folderOf(path));
    if (!folder.empty())
        return path + ": " + folder;
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0)
        return errno == ENOENT ? std::string() : path + " cannot be read (" + std::strerror(errno) + ")";
    const std::string file = fileRefusal(info);
    return file.empty() ? file : path + " " + file;
}

std::FILE *openOwnFile(const std::string &path, bool append, std::string *problem)
{
    std::string why = ownFileRefusal(path);
    if (why.empty()) {
        // Not emptied before the descriptor shows whose file it is.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (append ? O_APPEND : 0),
                              0644);
        struct stat info;
        if (fd < 0) {
            why = path + " cannot be opened (" + std::strerror(errno) + ")";
        } else if (::fstat(fd, &info) != 0 || !(why = fileRefusal(info)).empty()) {
            why = path + " " + (why.empty() ? std::string("cannot be read") : why);
            ::close(fd);
        } else if (!append && ::ftruncate(fd, 0) != 0) {
            why = path + " cannot be emptied (" + std::strerror(errno) + ")";
            ::close(fd);
        } else if (std::FILE *file = ::fdopen(fd, append ? "a" : "w")) {
            return file;
        } else {
            why = path + " cannot be opened (" + std::strerror(errno) + ")";
            ::close(fd);
        }
    }
    if (problem)
        *problem = why;
    return nullptr;
}

OwnedFileRead readOwnedFile(const std::string &path, std::size_t maxBytes)
{
    OwnedFileRead read;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return read;
    struct stat info;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return read;
    }
    read.bytes.resize(maxBytes);
    std::size_t got = 0;
    while (got < maxBytes) {
        const ssize_t n = ::read(fd, &read.bytes[got], maxBytes - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    read.bytes.resize(got);
    read.opened = true;
    read.owner = std::to_string(info.st_uid);
    const std::string folder = folderOf(path);
    struct stat place;
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        read.problem = path + " may be written by other users";
    else if (::stat(folder.c_str(), &place) != 0)
        read.problem = "its folder " + folder + " cannot be read";
    else if (place.st_uid != info.st_uid && place.st_uid != 0)
        read.problem = "its folder " + folder + " belongs to user " + std::to_string(place.st_uid);
    else if ((place.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        read.problem = "its folder " + folder + " may be written by other users";
    return read;
}

bool isSystemOwner(const std::string &owner)
{
    return owner == "0";
}

}  // namespace platform

// Ports that appear on Linux are files: the caller watches the folders they
// appear in with the toolkit's file monitor, so there are no device
// notifications here.
#include "portwatch.h"
#include "platform/common/devicepaths_posix.h"

#include <sys/stat.h>

namespace platform {

namespace {

bool isFolder(const std::string &path)
{
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

// /dev tells of a tty node as the kernel makes it; /dev/serial/by-id gets its
// link once udev has given the node its group, so a port that did not open
// for want of permission at the first is tried again at the second.
std::vector<std::string> portFolders()
{
    std::vector<std::string> folders;
    if (const char *ports = devicepaths::portsFolder())
        folders.push_back(ports);
    else
        folders = {devicepaths::systemPath("/dev"), devicepaths::systemPath("/dev/serial/by-id")};
    std::vector<std::string> existing;
    for (const std::string &folder : folders) {
        if (isFolder(folder))
            existing.push_back(folder);
    }
    return existing;
}

struct DeviceNotifications::Impl {};

DeviceNotifications::DeviceNotifications(std::function<void()>) {}

DeviceNotifications::~DeviceNotifications() = default;

bool DeviceNotifications::delivering() const { return false; }

}  // namespace platform

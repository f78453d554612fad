// The installed copy keeps its files in the user's XDG folders; every other
// copy keeps them beside itself and in the folder it was started in.
#include "filelayout.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

const char *const kFolderName = "/vantor-assistant";

// The path with symbolic links resolved (/bin -> /usr/bin on a merged /usr),
// or the path itself when it cannot be resolved.
std::string resolved(const std::string &path)
{
    char buffer[PATH_MAX];
    return realpath(path.c_str(), buffer) ? std::string(buffer) : path;
}

std::string currentFolder()
{
    char buffer[PATH_MAX];
    return getcwd(buffer, sizeof buffer) ? std::string(buffer) : std::string(".");
}

// $variable when it holds an absolute path (the XDG rule for a relative one:
// ignore it), otherwise $HOME followed by `fallback`.
std::string baseFolder(const char *variable, const char *fallback)
{
    const char *value = std::getenv(variable);
    if (value && value[0] == '/')
        return value;
    const char *home = std::getenv("HOME");
    return std::string(home ? home : "") + fallback;
}

// Creates `path` and its missing parents with mode 0700; true when it exists afterwards.
bool makeFolders(const std::string &path)
{
    for (std::size_t at = 1; at <= path.size(); ++at) {
        if (at < path.size() && path[at] != '/')
            continue;
        const std::string part = path.substr(0, at);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

FileLayout decideFileLayout(const std::string &executableFolder, const std::string &installedBinFolder)
{
    FileLayout layout;
    layout.installed = !installedBinFolder.empty() && resolved(executableFolder) == resolved(installedBinFolder);
    if (!layout.installed) {
        layout.settingsFolder = executableFolder;
        layout.launcherLogFolder = executableFolder;
        layout.workingFolder = currentFolder();
        return layout;
    }

    layout.settingsFolder = baseFolder("XDG_CONFIG_HOME", "/.config") + kFolderName;
    layout.launcherLogFolder = baseFolder("XDG_STATE_HOME", "/.local/state") + kFolderName;
    layout.workingFolder = layout.launcherLogFolder;
    // A folder that cannot be made leaves its files unwritten, as a read-only
    // folder does for a copy elsewhere; the program still runs.
    if (!makeFolders(layout.settingsFolder))
        layout.problem = "cannot create " + layout.settingsFolder + ": " + std::strerror(errno);
    if (!makeFolders(layout.workingFolder) || chdir(layout.workingFolder.c_str()) != 0) {
        if (!layout.problem.empty())
            layout.problem += "; ";
        layout.problem += "cannot run in " + layout.workingFolder + ": " + std::strerror(errno);
        layout.workingFolder = currentFolder();
    }
    return layout;
}

}  // namespace platform

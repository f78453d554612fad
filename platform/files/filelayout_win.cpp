// On Windows every copy, the installed one included, keeps its files beside
// the executable and in the folder it was started in: the installer puts the
// program in a folder whose settings file the users may write.
#include "filelayout.h"

#include <windows.h>

namespace platform {
namespace {

std::string currentFolder()
{
    char buffer[MAX_PATH];
    const DWORD n = GetCurrentDirectoryA(MAX_PATH, buffer);
    return (n > 0 && n < MAX_PATH) ? std::string(buffer, n) : std::string(".");
}

}  // namespace

FileLayout decideFileLayout(const std::string &executableFolder, const std::string & /*installedBinFolder*/)
{
    FileLayout layout;
    layout.settingsFolder = executableFolder;
    layout.launcherLogFolder = executableFolder;
    layout.workingFolder = currentFolder();
    return layout;
}

}  // namespace platform

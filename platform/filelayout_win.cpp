// On Windows every copy, the installed one included, keeps its files beside
// the executable and in the folder it was started in: the installer puts the
// program in a folder whose settings file the users may write.
#include "filelayout.h"

#include <memory>

#include <windows.h>

namespace platform {
namespace {

std::unique_ptr<FileLayout> decided;

std::string currentFolder()
{
    char buffer[MAX_PATH];
    const DWORD n = GetCurrentDirectoryA(MAX_PATH, buffer);
    return (n > 0 && n < MAX_PATH) ? std::string(buffer, n) : std::string(".");
}

}  // namespace

const FileLayout &settleFileLayout(const std::string &executableFolder, const std::string & /*installedBinFolder*/)
{
    if (!decided) {
        decided = std::make_unique<FileLayout>();
        decided->settingsFolder = executableFolder;
        decided->launcherLogFolder = executableFolder;
        decided->workingFolder = currentFolder();
    }
    return *decided;
}

const FileLayout *fileLayout()
{
    return decided.get();
}

}  // namespace platform

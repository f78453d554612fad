/*
 * Holds the process's one layout: the first settleFileLayout call gets it from the system's
 * decideFileLayout, and fileLayout then hands out the same object.
 */
#include "filelayout.h"

#include <memory>

namespace platform {
namespace {

std::unique_ptr<FileLayout> decided;

}  // namespace

const FileLayout &settleFileLayout(const std::string &executableFolder, const std::string &installedBinFolder)
{
    // Later calls ignore their arguments, so the working folder is not changed again. The first
    // call must finish before other threads use the layout.
    if (!decided)
        decided = std::make_unique<FileLayout>(decideFileLayout(executableFolder, installedBinFolder));
    return *decided;
}

const FileLayout *fileLayout()
{
    return decided.get();
}

std::string describeFileLayout(const FileLayout &layout)
{
    std::string line;
    if (layout.installed) {
        line = "Installed copy: setting.ini in " + layout.settingsFolder + ", ops_log.txt in " +
               layout.launcherLogFolder + ", running in " + layout.workingFolder;
    } else {
        line = "Files beside the executable in " + layout.settingsFolder + ", running in " +
               layout.workingFolder;
    }
    if (!layout.problem.empty())
        line += " (" + layout.problem + ")";
    return line;
}

}  // namespace platform

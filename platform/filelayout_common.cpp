/*
 * Builds one line of text from the layout's fields alone, touching neither the disk nor the
 * layout.
 */
#include "filelayout.h"

namespace platform {

std::string describeFileLayout(const FileLayout &layout)
{
    std::string line;
    if (layout.installed) {
        line = "Installed copy: setting.ini in " + layout.settingsFolder + ", ops_log.txt in " +
               layout.launcherLogFolder + ", running in " + layout.workingFolder;
    } else {
        // launcherLogFolder goes unnamed because it equals settingsFolder for such a copy.
        line = "Files beside the executable in " + layout.settingsFolder + ", running in " +
               layout.workingFolder;
    }
    if (!layout.problem.empty())
        line += " (" + layout.problem + ")";
    return line;
}

}  // namespace platform

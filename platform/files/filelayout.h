// Where the program keeps its files: decided once at start from where the
// executable lies. Plain C++, like the rest of this folder.
#pragma once

#include <string>

namespace platform {

struct FileLayout {
    // True for the copy the package installed; false for any other copy,
    // which keeps every file beside the executable and in its working folder.
    bool installed = false;
    std::string settingsFolder;     // holds setting.ini
    std::string launcherLogFolder;  // holds ops_log.txt
    // The folder the program runs in (its first-run marker, log.txt and the
    // link's opscontrol/ folder are relative to it).
    std::string workingFolder;
    // What could not be prepared (a folder not created, no change of folder);
    // empty when all went well.
    std::string problem;
};

// Decides the layout for the executable in `executableFolder`: the installed
// copy is the one whose folder is `installedBinFolder`, the folder the package
// installs the program into (fixed at build time). The installed copy's
// per-user folders are created (0700) when missing and the process moves into
// its working folder. Only the first call decides; later calls return it.
const FileLayout &settleFileLayout(const std::string &executableFolder, const std::string &installedBinFolder);

// The decision, or nullptr when settleFileLayout has not run (code that runs
// without the program's start, like the tests, keeps the files beside its
// executable).
const FileLayout *fileLayout();

// Each system's rule for settleFileLayout (one source file per system); it
// also prepares the folders and moves into the working folder.
FileLayout decideFileLayout(const std::string &executableFolder, const std::string &installedBinFolder);

// One line for the program's output that says which layout was chosen and where.
std::string describeFileLayout(const FileLayout &layout);

}  // namespace platform

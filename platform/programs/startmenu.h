// The desktop's program menu: where its shortcuts live and how one is read.
// Windows: .lnk files under the Start Menu folders. Linux: desktop entries.
#pragma once

#include <string>
#include <vector>

namespace platform {

struct Shortcut {
    std::string name;      // the name the menu shows
    std::string path;      // what is opened to start the program (the shortcut file)
    std::string iconName;  // an icon-theme name; empty when the shortcut has none
    std::string iconFile;  // a file whose icon stands for the program; empty: none known
    // The program a desktop entry starts: its command found on PATH as the
    // desktop finds it. Empty where the shortcut file itself points at its
    // target (a Windows shortcut, which the toolkit resolves) or none is found.
    std::string target;
};

// The all-users folders, lowest priority first. The user's own folder is the
// toolkit's applications location and is scanned after these.
std::vector<std::string> allUsersShortcutFolders();

// File-name pattern of a shortcut, matched without regard to case.
const char *shortcutPattern();

// Reads one shortcut file. False when the menu does not show it.
bool readShortcut(const std::string &file, Shortcut *out);

// `fileName` with every occurrence of `extension` removed (case-sensitive).
std::string removeAll(std::string fileName, const std::string &extension);

}  // namespace platform

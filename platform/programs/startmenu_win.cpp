// Shortcut files ("*.lnk") under the all-users Start Menu programs folder.
#include "startmenu.h"

namespace platform {

std::vector<std::string> allUsersShortcutFolders()
{
    return {"C:/ProgramData/Microsoft/Windows/Start Menu/Programs"};
}

const char *shortcutPattern()
{
    return "*.lnk";
}

// The shortcut itself is what gets opened; its icon comes from the target that
// the toolkit resolves from it. The name is the file name with every ".lnk"
// taken out, so "Editor.LNK" keeps its extension and "My.lnk Tool.lnk" reads "My Tool".
bool readShortcut(const std::string &file, Shortcut *out)
{
    const std::size_t slash = file.find_last_of("/\\");
    const std::string fileName = slash == std::string::npos ? file : file.substr(slash + 1);
    out->name = removeAll(fileName, ".lnk");
    out->path = file;
    out->iconName.clear();
    out->iconFile.clear();
    out->target.clear();  // the toolkit resolves the shortcut
    return true;
}

}  // namespace platform

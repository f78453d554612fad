/*
 * Cuts a fixed text out of a name, left to right.
 */
#include "startmenu.h"

namespace platform {

std::string removeAll(std::string fileName, const std::string &extension)
{
    // An empty text matches without erasing, looping forever.
    if (extension.empty())
        return fileName;
    // Resumes at the cut, so ".ln.lnkk" leaves ".lnk".
    for (std::size_t at = fileName.find(extension); at != std::string::npos;
         at = fileName.find(extension, at))
        fileName.erase(at, extension.size());
    return fileName;
}

}  // namespace platform

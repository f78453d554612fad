// What a desktop entry's Exec line starts, read the way the desktop reads it
// when it launches the entry. Used by the POSIX sources of this folder only
// (the menu, the start at login, the launcher); Windows has no desktop entries.
#pragma once

#include <string>
#include <vector>

namespace platform {
namespace desktopentry {

// The words an Exec line runs: "%%" turned back into "%" (its escape for a
// literal percent sign), then split by the shell's quoting rules, as GLib's
// launch splits it. Other field codes are left as they are. Empty when the
// line does not split (an unclosed quote, nothing but blanks).
std::vector<std::string> execWords(const std::string &exec);

// The program an Exec line starts: its first word looked up on PATH as the
// launch looks it up (a word with a "/" is taken as a path). Empty when
// there is no such program.
std::string execProgram(const std::string &exec);

// Why the desktop does not load the entry at `path`, or empty when it loads
// it. GIO's loader judges it: it refuses an entry it cannot parse, one whose
// TryExec program is not found, and one whose Exec program is not found
// (taking Exec's first word as it stands, "%%" and all).
std::string refusal(const std::string &path);

}  // namespace desktopentry
}  // namespace platform

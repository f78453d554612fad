// Starting a program the way the desktop would when the user opens it.
#pragma once

#include <string>

namespace platform {

// Opens `path` (UTF-8): a shortcut or desktop entry is started as the menu
// would start it, an executable is run without arguments in the current
// directory, any other file is opened with its default handler. Never goes
// through a command shell. Returns false when nothing could be started.
bool startProgram(const std::string &path);

// The file chooser's filter for executables ("(*.exe)" on Windows, all files elsewhere).
const char *executableFileFilter();

}  // namespace platform

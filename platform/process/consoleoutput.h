// This process's standard output and standard error, in one encoding for
// both: the command line's answers are UTF-8 inside the program.
#pragma once

#include <string>

namespace platform {

enum class Stream { Out, Err };

// Writes `utf8` to the stream at once (nothing is kept back). Linux: the
// bytes as they are. Windows: to a console, as UTF-16 through the console
// itself, so that every character shows whatever the console's code page;
// to a file or a pipe, in the console's output code page when the process
// has a console (the encoding that PowerShell and cmd decode a program's
// redirected output with), else UTF-8.
void writeConsole(Stream stream, const std::string &utf8);

}  // namespace platform

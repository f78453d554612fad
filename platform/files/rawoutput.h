// Text for a file a program reads, written to the standard output byte for
// byte: a collector that reads the redirected output wants "\n" line ends,
// which the C runtime of Windows would turn into "\r\n".
#pragma once

#include <string>

namespace platform {

// Writes `bytes` unchanged and flushes them; false when not all were written
// (a closed or full output).
bool writeRawStandardOutput(const std::string &bytes);

}  // namespace platform

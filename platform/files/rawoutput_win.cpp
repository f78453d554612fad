// The C runtime opens the standard output in text mode, which writes "\r\n"
// for each "\n": binary mode for these bytes, then text mode again.
#include "rawoutput.h"

#include <cstdio>

#include <fcntl.h>
#include <io.h>

namespace platform {

bool writeRawStandardOutput(const std::string &bytes)
{
    std::fflush(stdout);
    const int previous = _setmode(_fileno(stdout), _O_BINARY);
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size();
    const bool flushed = std::fflush(stdout) == 0;
    if (previous != -1)
        _setmode(_fileno(stdout), previous);
    return written && flushed;
}

}  // namespace platform

// The standard output keeps bytes as they are.
#include "rawoutput.h"

#include <cstdio>

namespace platform {

bool writeRawStandardOutput(const std::string &bytes)
{
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size();
    return std::fflush(stdout) == 0 && written;
}

}  // namespace platform

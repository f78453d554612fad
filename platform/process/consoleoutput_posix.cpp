/*
 * Hands the bytes to the C stream unchanged and flushes it before returning.
 */
#include "consoleoutput.h"

#include <cstdio>

namespace platform {

void writeConsole(Stream stream, const std::string &utf8)
{
    FILE *file = stream == Stream::Out ? stdout : stderr;
    std::fwrite(utf8.data(), 1, utf8.size(), file);
    std::fflush(file);
}

}  // namespace platform

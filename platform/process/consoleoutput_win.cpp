/*
 * Sends text straight to the standard handle: a handle that has a console mode gets UTF-16 through
 * WriteConsoleW, while a file or pipe gets bytes through WriteFile. Both ways bypass the C
 * library's buffer, so it is flushed first to keep earlier output in order. A write that fails
 * ends the output without a report.
 */
#include "consoleoutput.h"
#include "platform/common/text_win.h"

#include <windows.h>

#include <cstdio>

namespace platform {

namespace {

// WriteFile may take fewer bytes than offered, so the loop resumes at `done`; zero progress counts
// as failure, or the loop would never end.
bool writeAll(HANDLE handle, const std::string &bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        DWORD written = 0;
        if (!WriteFile(handle, bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &written, nullptr)
            || written == 0)
            return false;
        done += written;
    }
    return true;
}

// `utf8` in the code page `codePage`; characters it lacks become its default.
std::string inCodePage(const std::string &utf8, UINT codePage)
{
    if (codePage == CP_UTF8 || utf8.empty())
        return utf8;
    const std::wstring wide = text::widen(utf8);
    const int length = static_cast<int>(wide.size());
    // With no buffer this call only measures, since lengths differ: "é" is two bytes in UTF-8 but
    // one in code page 1252.
    const int size = WideCharToMultiByte(codePage, 0, wide.data(), length, nullptr, 0, nullptr, nullptr);
    if (size <= 0)
        return utf8;
    std::string bytes(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(codePage, 0, wide.data(), length, &bytes[0], size, nullptr, nullptr);
    return bytes;
}

}  // namespace

void writeConsole(Stream stream, const std::string &utf8)
{
    FILE *file = stream == Stream::Out ? stdout : stderr;
    std::fflush(file);  // what the C library holds goes first
    const HANDLE handle = GetStdHandle(stream == Stream::Out ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE)
        return;
    DWORD mode = 0;
    if (GetConsoleMode(handle, &mode)) {
        const std::wstring wide = text::widen(utf8);
        size_t done = 0;
        while (done < wide.size()) {
            DWORD written = 0;
            if (!WriteConsoleW(handle, wide.data() + done, static_cast<DWORD>(wide.size() - done), &written, nullptr)
                || written == 0)
                return;
            done += written;
        }
        return;
    }
    // A file or a pipe: 0 when the process has no console.
    const UINT consoleCodePage = GetConsoleOutputCP();
    writeAll(handle, consoleCodePage != 0 ? inCodePage(utf8, consoleCodePage) : utf8);
}

}  // namespace platform

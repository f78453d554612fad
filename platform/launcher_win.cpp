// Starting a program through the shell, as Explorer does when the user opens it.
#include "launcher.h"

#include <windows.h>
#include <shellapi.h>

#include <algorithm>

namespace platform {

namespace {

std::wstring widen(const std::string &utf8)
{
    if (utf8.empty())
        return std::wstring();
    const int size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()),
                                         nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size > 0 ? size : 0), L'\0');
    if (size > 0)
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &wide[0], size);
    return wide;
}

}  // namespace

bool startProgram(const std::string &path)
{
    // The catalogue keeps paths as the toolkit writes them, with "/"; the shell
    // hands the path on to the program it starts (its command line) and to the
    // shortcut's resolution, where Windows programs expect backslashes.
    std::wstring nativePath = widen(path);
    std::replace(nativePath.begin(), nativePath.end(), L'/', L'\\');
    // No owner, no parameters, no directory: the shell starts shortcuts through
    // their target and programs in this process's current directory.
    const HINSTANCE result = ShellExecuteW(nullptr, L"open", nativePath.c_str(), nullptr, nullptr,
                                           SW_SHOWNORMAL);
    // Values up to 32 are the shell's error codes.
    return reinterpret_cast<INT_PTR>(result) > 32;
}

const char *executableFileFilter()
{
    return "(*.exe)";
}

}  // namespace platform

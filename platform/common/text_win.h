// Text between the program's UTF-8 and the system's UTF-16, shared by the
// Windows sources of this folder.
#pragma once

#include <string>

#include <windows.h>

namespace platform {
namespace text {

inline std::wstring widen(const std::string &utf8)
{
    if (utf8.empty())
        return std::wstring();
    const int length = static_cast<int>(utf8.size());
    const int size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size > 0 ? size : 0), L'\0');
    if (size > 0)
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, &wide[0], size);
    return wide;
}

// The first `length` characters of `wide`, or all up to its terminator when
// `length` is -1 (the terminator itself is not kept).
inline std::string narrow(const wchar_t *wide, int length = -1)
{
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide, length, nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
    if (size > 0)
        WideCharToMultiByte(CP_UTF8, 0, wide, length, &utf8[0], size, nullptr, nullptr);
    if (length == -1 && !utf8.empty())
        utf8.pop_back();
    return utf8;
}

}  // namespace text
}  // namespace platform

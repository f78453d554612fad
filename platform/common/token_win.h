// The user a process runs as, read from its access token (OpenProcessToken,
// GetTokenInformation with TokenUser): shared by the channel's checks of the
// far end and the checks of the files the program makes by name.
#pragma once

#include <windows.h>

#include <memory>

namespace platform {
namespace token {

// The TOKEN_USER of `process` (its SID at ->User.Sid), or null when the
// token cannot be read.
inline std::unique_ptr<BYTE[]> userOf(HANDLE process)
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(process, TOKEN_QUERY, &token))
        return nullptr;
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::unique_ptr<BYTE[]> buffer(size ? new BYTE[size] : nullptr);
    if (buffer && !GetTokenInformation(token, TokenUser, buffer.get(), size, &size))
        buffer.reset();
    CloseHandle(token);
    return buffer;
}

}  // namespace token
}  // namespace platform

// Runs a command line as it is written, and optionally without elevation, as
// a program started from a normal prompt runs: with the limited token that
// Windows links to an administrator's elevated one (TokenLinkedToken). Wine 8
// keeps such a token too, and a process started with it reports itself not
// elevated, although Wine enforces neither its integrity level nor its
// filtered groups. Shared by the test programs of this folder.
#pragma once

#include <windows.h>

#include <string>

namespace limited {

// Starts `commandLine` as written, with the limited token when `withoutElevation`
// (otherwise with this process's own), its output where this process's goes,
// waits for it and returns its exit status; -1 when there is no limited token
// or the start failed (GetLastError says why: 740 where Windows wants the
// elevation prompt first).
inline int run(std::wstring commandLine, bool withoutElevation = true)
{
    HANDLE primary = nullptr;
    if (withoutElevation) {
        HANDLE token = nullptr;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
            return -1;
        TOKEN_LINKED_TOKEN linked {};
        DWORD size = 0;
        const BOOL found = GetTokenInformation(token, TokenLinkedToken, &linked, sizeof linked, &size);
        CloseHandle(token);
        if (!found)
            return -1;
        const BOOL duplicated = DuplicateTokenEx(linked.LinkedToken, TOKEN_ALL_ACCESS, nullptr,
                                                 SecurityImpersonation, TokenPrimary, &primary);
        CloseHandle(linked.LinkedToken);
        if (!duplicated)
            return -1;
    }
    STARTUPINFOW startup {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process {};
    const BOOL started = primary
        ? CreateProcessAsUserW(primary, nullptr, &commandLine[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                               &startup, &process)
        : CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process);
    const DWORD error = GetLastError();
    if (primary)
        CloseHandle(primary);
    if (!started) {
        SetLastError(error);
        return -1;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 0;
    GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return static_cast<int>(status);
}

}  // namespace limited

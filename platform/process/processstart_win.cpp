#include "processstart.h"

#include <windows.h>
#include <sddl.h>

#include <memory>

namespace platform {
namespace {

// The default owner of what `process` makes, as text; empty when its token
// may not be read (an elevated process, asked by one that is not).
std::string defaultOwner(HANDLE process)
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(process, TOKEN_QUERY, &token))
        return std::string();
    std::string owner;
    DWORD size = 0;
    GetTokenInformation(token, TokenOwner, nullptr, 0, &size);
    std::unique_ptr<BYTE[]> buffer(size ? new BYTE[size] : nullptr);
    LPSTR text = nullptr;
    if (buffer && GetTokenInformation(token, TokenOwner, buffer.get(), size, &size)
        && ConvertSidToStringSidA(reinterpret_cast<TOKEN_OWNER *>(buffer.get())->Owner, &text)) {
        owner = text;
        LocalFree(text);
    }
    CloseHandle(token);
    return owner;
}

}  // namespace

ProcessStart processStart(std::int64_t pid)
{
    ProcessStart start;
    if (pid <= 0 || pid > 0xFFFFFFFFLL)
        return start;
    // The limited right is granted on an elevated process to a caller that
    // is not, and to the system account on every process.
    const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (!process) {
        if (GetLastError() == ERROR_ACCESS_DENIED)
            start.lookup = ProcessLookup::Hidden;
        return start;
    }
    // A handle can still be had to a process that has ended while others hold it.
    DWORD exitCode = 0;
    FILETIME created {}, exited {}, kernel {}, user {};
    if (GetExitCodeProcess(process, &exitCode) && exitCode == STILL_ACTIVE
        && GetProcessTimes(process, &created, &exited, &kernel, &user)) {
        start.lookup = ProcessLookup::Running;
        const unsigned long long ticks =
            (static_cast<unsigned long long>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
        start.time = std::to_string(ticks);
        start.owner = defaultOwner(process);
    }
    CloseHandle(process);
    return start;
}

}  // namespace platform

#include "processstart.h"

#include <windows.h>

namespace platform {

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
    }
    CloseHandle(process);
    return start;
}

}  // namespace platform

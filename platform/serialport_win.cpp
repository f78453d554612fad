// Serial ports and threads on Windows: synchronous Win32 port handles and the
// C runtime's threads.
#include "serialport.h"

#include <windows.h>
#include <process.h>

#include <cwchar>
#include <string>

namespace platform {

namespace {

constexpr DWORD kReadIntervalTimeoutMs = 50;
constexpr DWORD kReadTotalTimeoutConstantMs = 300;

HANDLE toHandle(PortHandle port) { return reinterpret_cast<HANDLE>(port); }

bool isUsable(PortHandle port) { return port != kNoPort && port != kInvalidPort; }

std::wstring widen(const char *utf8)
{
    const int size = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, nullptr, 0);
    if (size <= 0)
        return std::wstring();
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8, -1, &wide[0], size);
    wide.resize(static_cast<std::size_t>(size - 1));
    return wide;
}

// COM1 to COM9 are reserved device names that open as they are; from COM10 on
// Windows only finds the port in the device namespace.
std::wstring deviceName(const std::wstring &name)
{
    if (name.size() < 5 || _wcsnicmp(name.c_str(), L"COM", 3) != 0)
        return name;
    for (std::size_t i = 3; i < name.size(); ++i) {
        if (name[i] < L'0' || name[i] > L'9')
            return name;
    }
    return L"\\\\.\\" + name;
}

// _beginthreadex wants a __stdcall entry; the portable entry is called from here
// and the thread ends itself with the entry's result.
struct ThreadStart {
    ThreadEntry entry;
    void *arg;
};

unsigned __stdcall runThread(void *startArg)
{
    const ThreadStart start = *static_cast<ThreadStart *>(startArg);
    delete static_cast<ThreadStart *>(startArg);
    const unsigned code = start.entry(start.arg);
    _endthreadex(code);
    return code;
}

}  // namespace

PortHandle openPort(const char *name)
{
    if (!name)
        return kInvalidPort;
    const HANDLE handle = CreateFileW(deviceName(widen(name)).c_str(), GENERIC_READ | GENERIC_WRITE,
                                      0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE || handle == nullptr)
        return kInvalidPort;
    return reinterpret_cast<PortHandle>(handle);
}

// Listings and diagnostics: apart from the port in use, so the open above stays as it is.
PortCheck checkPort(const char *name)
{
    PortCheck check;
    if (!name)
        return check;
    check.device = name;
    const HANDLE handle = CreateFileW(deviceName(widen(name)).c_str(), GENERIC_READ | GENERIC_WRITE,
                                      0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE || handle == nullptr) {
        switch (GetLastError()) {
        case ERROR_ACCESS_DENIED:  // what an exclusive open by another program gives
        case ERROR_SHARING_VIOLATION:
            check.access = PortAccess::Busy;
            break;
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            check.access = PortAccess::Missing;
            break;
        default:
            check.access = PortAccess::Fails;
        }
        return check;
    }
    CloseHandle(handle);
    check.access = PortAccess::Opens;
    return check;
}

void configurePort(PortHandle port, int baud)
{
    if (!isUsable(port))
        return;
    // Parity scheme, flow control and the rest stay as the driver has them.
    DCB line = {};
    line.DCBlength = sizeof line;
    if (GetCommState(toHandle(port), &line)) {
        line.BaudRate = static_cast<DWORD>(baud);
        line.ByteSize = 8;
        line.StopBits = ONESTOPBIT;
        line.fParity = FALSE;
        SetCommState(toHandle(port), &line);
    }
    COMMTIMEOUTS timeouts = {};
    if (GetCommTimeouts(toHandle(port), &timeouts)) {
        timeouts.ReadIntervalTimeout = kReadIntervalTimeoutMs;
        timeouts.ReadTotalTimeoutConstant = kReadTotalTimeoutConstantMs;
        SetCommTimeouts(toHandle(port), &timeouts);
    }
}

bool bytesWaiting(PortHandle port, int *count)
{
    if (!isUsable(port) || !count)
        return false;
    DWORD errors = 0;
    COMSTAT status = {};
    if (!ClearCommError(toHandle(port), &errors, &status))
        return false;
    *count = static_cast<int>(status.cbInQue);
    return true;
}

// Windows has no cheap wait on a synchronous port handle: the reader's own
// 1 ms sleep between polls is the whole wait, so this only reports a port in
// error (after waiting out the time, as the contract asks).
PortWait waitReadable(PortHandle port, int timeoutMs)
{
    // Synchronous handles offer no wait without overlapped I/O: the reader
    // polls, sleeping 1 ms between passes.
    int count = 0;
    if (bytesWaiting(port, &count))
        return PortWait::Readable;
    Sleep(static_cast<DWORD>(timeoutMs > 0 ? timeoutMs : 0));
    return PortWait::Gone;
}

PortHandle reopenPort(PortHandle port, const char *name)
{
    (void)port;  // a Windows handle cannot be replaced in place
    return openPort(name);
}

int readPort(PortHandle port, unsigned char *buffer, int max)
{
    if (!isUsable(port) || !buffer || max < 0)
        return -1;
    DWORD read = 0;
    if (!ReadFile(toHandle(port), buffer, static_cast<DWORD>(max), &read, nullptr))
        return -1;
    return static_cast<int>(read);
}

bool writeByte(PortHandle port, unsigned char byte, int *written)
{
    DWORD count = 0;
    const bool ok = WriteFile(toHandle(port), &byte, 1, &count, nullptr) != FALSE;
    if (written)
        *written = static_cast<int>(count);
    return ok;
}

void closePort(PortHandle port)
{
    if (isUsable(port))
        CloseHandle(toHandle(port));
}

ThreadHandle startThread(ThreadEntry entry, void *arg, unsigned *threadId)
{
    auto *start = new ThreadStart{entry, arg};
    unsigned id = 0;
    const std::uintptr_t thread = _beginthreadex(nullptr, 0, runThread, start, 0, &id);
    if (thread == 0) {
        delete start;
        return 0;
    }
    SetThreadPriority(reinterpret_cast<HANDLE>(thread), THREAD_PRIORITY_HIGHEST);
    if (threadId)
        *threadId = id;
    return static_cast<ThreadHandle>(thread);
}

void joinThread(ThreadHandle thread)
{
    if (thread == 0)
        return;
    WaitForSingleObject(reinterpret_cast<HANDLE>(thread), INFINITE);
    CloseHandle(reinterpret_cast<HANDLE>(thread));
}

void sleepMs(int ms)
{
    Sleep(static_cast<DWORD>(ms > 0 ? ms : 0));
}

}  // namespace platform

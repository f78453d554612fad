// Serial ports and threads on Windows: Win32 port handles opened for
// overlapped I/O (so that the reader can sleep on the port while a write goes
// through) and the C runtime's threads.
#include "serialport.h"
#include "platform/common/text_win.h"

#include <windows.h>
#include <process.h>

#include <cwchar>
#include <string>

namespace platform {

namespace {

constexpr DWORD kReadIntervalTimeoutMs = 50;
constexpr DWORD kReadTotalTimeoutConstantMs = 300;
constexpr DWORD kWriteTotalTimeoutMs = 1000;  // a write that does not drain fails, as on Linux

// What a PortHandle points to. The Win32 handle can be replaced by a reopen
// while the sending thread writes: both hold `writeLock`, so a write reaches
// the old device or the new one and never a closed handle. Reads, waits and
// reopens all happen on the reader thread.
struct Port {
    HANDLE handle = INVALID_HANDLE_VALUE;
    CRITICAL_SECTION writeLock;
    HANDLE writeDone = nullptr;  // manual-reset events for the overlapped calls
    HANDLE readDone = nullptr;
    HANDLE waitDone = nullptr;
    int heldByte = -1;  // the byte that ended the reader's wait, not yet read (-1: none)
};

Port *portOf(PortHandle port) { return reinterpret_cast<Port *>(port); }

bool isUsable(PortHandle port) { return port != kNoPort && port != kInvalidPort; }

HANDLE toHandle(PortHandle port) { return portOf(port)->handle; }

HANDLE openDevice(const std::wstring &name)
{
    return CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED, nullptr);
}

// The result of an overlapped call that has ended. A call ended by the port's
// time-outs counts as done with what it moved (Windows reports it as success,
// Wine as ERROR_TIMEOUT).
bool result(HANDLE handle, OVERLAPPED *ov, DWORD *count)
{
    if (GetOverlappedResult(handle, ov, count, FALSE))
        return true;
    const DWORD error = GetLastError();
    return error == ERROR_TIMEOUT || error == WAIT_TIMEOUT || error == ERROR_SEM_TIMEOUT;
}

// Completes an overlapped call started on `handle`: waits for it when it is
// pending. Returns its success and byte count.
bool finish(HANDLE handle, BOOL started, OVERLAPPED *ov, DWORD *count)
{
    if (!started && GetLastError() != ERROR_IO_PENDING)
        return false;
    WaitForSingleObject(ov->hEvent, INFINITE);
    return result(handle, ov, count);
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

PortHandle openPort(const char *name, std::string *device)
{
    if (!name)
        return kInvalidPort;
    const HANDLE handle = openDevice(deviceName(text::widen(name)));
    if (handle == INVALID_HANDLE_VALUE || handle == nullptr)
        return kInvalidPort;
    auto *port = new Port;
    port->handle = handle;
    InitializeCriticalSection(&port->writeLock);
    port->writeDone = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    port->readDone = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    port->waitDone = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (device)
        *device = name;  // a COM name stays with its device on Windows
    return reinterpret_cast<PortHandle>(port);
}

// Listings and diagnostics: apart from the port in use, so the open above stays as it is.
PortCheck checkPort(const char *name)
{
    PortCheck check;
    if (!name)
        return check;
    check.device = name;
    const HANDLE handle = CreateFileW(deviceName(text::widen(name)).c_str(), GENERIC_READ | GENERIC_WRITE,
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

// A port is a DOS device name: COMn is there while the system has a device
// under it. Looked up one name at a time, COM1 to COM256 (beyond what the
// search tries), which opens nothing.
std::vector<PresentPort> presentPorts()
{
    std::vector<PresentPort> present;
    wchar_t target[512];
    for (int n = 1; n <= 256; ++n) {
        const std::wstring name = L"COM" + std::to_wstring(n);
        if (QueryDosDeviceW(name.c_str(), target, 512) != 0 || GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
            const std::string port = "COM" + std::to_string(n);
            present.push_back({port, port, std::string()});
        }
    }
    return present;
}

// COM names on Windows belong to their device for as long as it is plugged
// in. Looked up as presentPorts does, without opening the port (the open of
// a Bluetooth port can take half a minute).
std::string portIdentity(const char *name)
{
    if (!name)
        return std::string();
    const std::wstring wide = text::widen(name);
    wchar_t target[512];
    if (QueryDosDeviceW(wide.c_str(), target, 512) != 0 || GetLastError() == ERROR_INSUFFICIENT_BUFFER)
        return std::string(name);
    return std::string();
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
        timeouts.WriteTotalTimeoutMultiplier = 0;
        timeouts.WriteTotalTimeoutConstant = kWriteTotalTimeoutMs;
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
    *count = static_cast<int>(status.cbInQue) + (portOf(port)->heldByte >= 0 ? 1 : 0);
    return true;
}

WakeHandle createWake()
{
    const HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);  // auto-reset
    return event ? reinterpret_cast<WakeHandle>(event) : kNoWake;
}

void signalWake(WakeHandle wake)
{
    if (wake != kNoWake)
        SetEvent(reinterpret_cast<HANDLE>(wake));
}

void destroyWake(WakeHandle wake)
{
    if (wake != kNoWake)
        CloseHandle(reinterpret_cast<HANDLE>(wake));
}

// The wait is an overlapped read of one byte with no read time-out, so it ends
// when a byte arrives and costs nothing before; the byte is held for the next
// readPort. The port's configured read time-outs apply again from the next
// read on: a pending read keeps the time-outs it was started with. The thread
// sleeps on that read and on the wake together. (WaitCommEvent would be the
// other way; under Wine it never reported bytes arriving on a pseudo-terminal.)
PortWait waitReadable(PortHandle port, WakeHandle wake, int timeoutMs)
{
    if (!isUsable(port))
        return PortWait::Gone;
    Port *p = portOf(port);
    const DWORD start = GetTickCount();
    for (;;) {
        int count = 0;
        if (!bytesWaiting(port, &count))
            return PortWait::Gone;
        if (count > 0)
            return PortWait::Readable;

        COMMTIMEOUTS configured = {};
        const bool haveTimeouts = GetCommTimeouts(p->handle, &configured) != FALSE;
        if (haveTimeouts) {
            COMMTIMEOUTS untimed = configured;
            untimed.ReadIntervalTimeout = 0;
            untimed.ReadTotalTimeoutMultiplier = 0;
            untimed.ReadTotalTimeoutConstant = 0;
            SetCommTimeouts(p->handle, &untimed);
        }
        OVERLAPPED ov = {};
        ov.hEvent = p->waitDone;
        ResetEvent(ov.hEvent);
        unsigned char byte = 0;
        DWORD read = 0;
        const bool started = ReadFile(p->handle, &byte, 1, &read, &ov) || GetLastError() == ERROR_IO_PENDING;
        if (haveTimeouts)
            SetCommTimeouts(p->handle, &configured);
        if (!started)
            return PortWait::Gone;
        DWORD left = INFINITE;
        if (timeoutMs >= 0) {
            const DWORD spent = GetTickCount() - start;
            left = spent >= static_cast<DWORD>(timeoutMs) ? 0 : static_cast<DWORD>(timeoutMs) - spent;
        }
        const HANDLE handles[2] = {ov.hEvent, reinterpret_cast<HANDLE>(wake)};
        const DWORD woke = WaitForMultipleObjects(wake != kNoWake ? 2 : 1, handles, FALSE, left);
        if (woke != WAIT_OBJECT_0)
            CancelIoEx(p->handle, &ov);  // the call owns `ov` and `byte` until it has ended
        WaitForSingleObject(ov.hEvent, INFINITE);
        const bool ok = result(p->handle, &ov, &read);
        if (read == 1)
            p->heldByte = byte;
        if (woke == WAIT_OBJECT_0 + 1)
            return PortWait::Woken;
        if (woke != WAIT_OBJECT_0)
            return read == 1 ? PortWait::Readable : PortWait::TimedOut;
        if (read == 1)
            return PortWait::Readable;
        if (!ok)
            return PortWait::Gone;
        // Ended with nothing read (the time-outs could not be lifted): wait again.
    }
}

bool waitWoken(WakeHandle wake, int timeoutMs)
{
    if (wake == kNoWake) {
        sleepMs(timeoutMs);
        return false;
    }
    return WaitForSingleObject(reinterpret_cast<HANDLE>(wake),
                               timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs))
           == WAIT_OBJECT_0;
}

// The old handle is closed before the name is opened again: the port opens
// exclusively, and a handle to a device in error may still hold it.
PortHandle reopenPort(PortHandle port, const std::string &device)
{
    if (!isUsable(port))
        return kInvalidPort;
    Port *p = portOf(port);
    EnterCriticalSection(&p->writeLock);
    if (p->handle != INVALID_HANDLE_VALUE)
        CloseHandle(p->handle);
    p->handle = openDevice(deviceName(text::widen(device)));
    p->heldByte = -1;
    const bool back = p->handle != INVALID_HANDLE_VALUE;
    LeaveCriticalSection(&p->writeLock);
    return back ? port : kInvalidPort;
}

int readPort(PortHandle port, unsigned char *buffer, int max)
{
    if (!isUsable(port) || !buffer || max < 0)
        return -1;
    Port *p = portOf(port);
    int held = 0;
    if (p->heldByte >= 0 && max > 0) {
        buffer[0] = static_cast<unsigned char>(p->heldByte);
        p->heldByte = -1;
        held = 1;
        int waiting = 0;
        if (max == 1 || !bytesWaiting(port, &waiting) || waiting == 0)
            return 1;  // do not wait out the time-outs behind a byte already there
    }
    OVERLAPPED ov = {};
    ov.hEvent = p->readDone;
    ResetEvent(ov.hEvent);
    DWORD read = 0;
    const BOOL started = ReadFile(p->handle, buffer + held, static_cast<DWORD>(max - held), &read, &ov);
    if (!finish(p->handle, started, &ov, &read))
        return held > 0 ? held : -1;
    return static_cast<int>(read) + held;
}

bool writeByte(PortHandle port, unsigned char byte, int *written)
{
    if (written)
        *written = 0;
    if (!isUsable(port))
        return false;
    Port *p = portOf(port);
    EnterCriticalSection(&p->writeLock);
    OVERLAPPED ov = {};
    ov.hEvent = p->writeDone;
    ResetEvent(ov.hEvent);
    DWORD count = 0;
    const BOOL started = WriteFile(p->handle, &byte, 1, &count, &ov);
    // The write time-out ends a write that does not drain within a second,
    // with nothing written.
    const bool ok = finish(p->handle, started, &ov, &count) && count == 1;
    LeaveCriticalSection(&p->writeLock);
    if (written)
        *written = static_cast<int>(count);
    return ok;
}

void closePort(PortHandle port)
{
    if (!isUsable(port))
        return;
    Port *p = portOf(port);
    if (p->handle != INVALID_HANDLE_VALUE)
        CloseHandle(p->handle);
    CloseHandle(p->writeDone);
    CloseHandle(p->readDone);
    CloseHandle(p->waitDone);
    DeleteCriticalSection(&p->writeLock);
    delete p;
}

std::intptr_t nativePortHandle(PortHandle port)
{
    return isUsable(port) ? reinterpret_cast<std::intptr_t>(portOf(port)->handle) : -1;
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

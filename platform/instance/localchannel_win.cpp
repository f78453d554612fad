// Named pipes (\\.\pipe\<name>) whose access list grants the current user
// alone, at medium integrity, all I/O overlapped so that every wait has a time
// limit. Pipe names are open to everyone, so the client also checks whom the
// server runs as.
#include "localchannel.h"

#include <windows.h>
#include <sddl.h>

#include <atomic>
#include <memory>

#include "localchannel_win.h"
#include "platform/common/token_win.h"

namespace platform {

namespace {

constexpr DWORD kBufferSize = 4096;
// How long the listener waits before it tries again to make a pipe instance
// that the system refused.
constexpr DWORD kInstanceRetryMs = 1000;

struct Channel {
    HANDLE pipe = INVALID_HANDLE_VALUE;
    // A listener keeps the next instance of its pipe waiting for a client,
    // so that there is always one to connect to.
    std::wstring name;
    bool listener = false;
    // Set by interruptChannel from another thread.
    std::atomic<bool> interrupted {false};
};

Channel *channelOf(ChannelHandle handle) { return reinterpret_cast<Channel *>(handle); }

std::wstring pipeName(const std::string &name)
{
    return L"\\\\.\\pipe\\" + std::wstring(name.begin(), name.end());
}

std::string narrow(const wchar_t *text)
{
    std::string out;
    for (; *text; ++text)
        out += static_cast<char>(*text < 0x80 ? *text : '_');
    return out;
}

PSID sidOf(const std::unique_ptr<BYTE[]> &user)
{
    return user ? reinterpret_cast<TOKEN_USER *>(user.get())->User.Sid : nullptr;
}

// The security identifier of the process's user, as text ("S-1-5-21-...").
std::wstring userSid()
{
    const std::unique_ptr<BYTE[]> user = token::userOf(GetCurrentProcess());
    std::wstring text;
    LPWSTR sid = nullptr;
    if (sidOf(user) && ConvertSidToStringSidW(sidOf(user), &sid)) {
        text = sid;
        LocalFree(sid);
    }
    return text;
}

// Whether the process that made the server end of `pipe` runs as the user
// `expected`. Whatever cannot be read counts as another user.
bool serverRunsAs(HANDLE pipe, PSID expected)
{
    ULONG serverId = 0;
    if (!GetNamedPipeServerProcessId(pipe, &serverId))
        return false;
    const HANDLE server = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, serverId);
    if (!server)
        return false;
    const std::unique_ptr<BYTE[]> serverUser = token::userOf(server);
    CloseHandle(server);
    return sameUser(sidOf(serverUser), expected);
}

std::string withError(const char *what, DWORD error)
{
    return std::string(what) + " (error " + std::to_string(error) + ")";
}

// One more instance of the pipe, open to the current user alone. The
// program runs elevated, and an object it makes would carry its high integrity
// level, which keeps out the same user's processes that run without elevation
// (the console companion from a normal prompt). The label sets the level to
// medium: such a process may open the pipe, one at low integrity (a sandboxed
// browser) still may not.
HANDLE createInstance(const std::wstring &name, bool first)
{
    const std::wstring sid = userSid();
    if (sid.empty())
        return INVALID_HANDLE_VALUE;
    const std::wstring sddl = L"D:P(A;;GA;;;" + sid + L")S:(ML;;NW;;;ME)";
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr))
        return INVALID_HANDLE_VALUE;
    SECURITY_ATTRIBUTES attributes {sizeof attributes, descriptor, FALSE};
    DWORD mode = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED;
    if (first)
        mode |= FILE_FLAG_FIRST_PIPE_INSTANCE;
    const HANDLE pipe = CreateNamedPipeW(name.c_str(), mode,
                                         PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                                         PIPE_UNLIMITED_INSTANCES, kBufferSize, kBufferSize, 0, &attributes);
    LocalFree(descriptor);
    return pipe;
}

ChannelHandle handleOf(HANDLE pipe, const std::wstring &name = std::wstring(), bool listener = false)
{
    auto *channel = new Channel;
    channel->pipe = pipe;
    channel->name = name;
    channel->listener = listener;
    return reinterpret_cast<ChannelHandle>(channel);
}

// Runs one overlapped read or write to its end, within `timeoutMs` (negative: no limit).
bool finish(HANDLE pipe, OVERLAPPED *io, BOOL started, DWORD *done, int timeoutMs)
{
    if (started)
        return GetOverlappedResult(pipe, io, done, FALSE) != 0;
    if (GetLastError() != ERROR_IO_PENDING)
        return false;
    if (WaitForSingleObject(io->hEvent, timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs)) != WAIT_OBJECT_0) {
        CancelIo(pipe);
        GetOverlappedResult(pipe, io, done, TRUE);
        return false;
    }
    return GetOverlappedResult(pipe, io, done, FALSE) != 0;
}

}  // namespace

bool sameUser(PSID server, PSID self)
{
    return server && self && IsValidSid(server) && IsValidSid(self) && EqualSid(server, self);
}

std::string currentUserId()
{
    return narrow(userSid().c_str());
}

std::string channelScope()
{
    DWORD session = 0;
    if (!ProcessIdToSessionId(GetCurrentProcessId(), &session))
        return currentUserId();
    return currentUserId() + "-session" + std::to_string(session);
}

std::string channelProblem(const std::string &)
{
    return std::string();
}

ChannelHandle listenChannel(const std::string &name)
{
    const std::wstring full = pipeName(name);
    const HANDLE pipe = createInstance(full, true);
    if (pipe == INVALID_HANDLE_VALUE)
        return kNoChannel;
    return handleOf(pipe, full, true);
}

ChannelHandle acceptChannel(ChannelHandle listener, const ChannelNotice &notice)
{
    Channel *channel = channelOf(listener);
    if (!channel || !channel->listener)
        return kNoChannel;
    const auto say = [&notice](const std::string &what) {
        if (notice)
            notice(what);
    };
    for (;;) {
        // The instance for the next client, when the system would not make it
        // after the last client: without one, callers find no pipe at all.
        if (channel->pipe == INVALID_HANDLE_VALUE) {
            channel->pipe = createInstance(channel->name, false);
            if (channel->pipe == INVALID_HANDLE_VALUE) {
                say(withError("no pipe instance for the next caller; trying again", GetLastError()));
                Sleep(kInstanceRetryMs);
                continue;
            }
        }
        OVERLAPPED io {};
        io.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        DWORD ignored = 0;
        const BOOL started = ConnectNamedPipe(channel->pipe, &io);
        const DWORD error = started ? ERROR_SUCCESS : GetLastError();
        const bool connected = (!started && error == ERROR_PIPE_CONNECTED)
                               || finish(channel->pipe, &io, started, &ignored, -1);
        CloseHandle(io.hEvent);
        if (connected) {
            // The connected instance goes to the caller; a new one waits for the next client.
            const HANDLE client = channel->pipe;
            channel->pipe = createInstance(channel->name, false);
            return handleOf(client);
        }
        if (error == ERROR_NO_DATA) {
            // A client opened the pipe and closed it before it was taken. The
            // instance is freed for the next one; it is no reason to stop.
            say("a caller hung up before it was answered");
            DisconnectNamedPipe(channel->pipe);
            continue;
        }
        return kNoChannel;
    }
}

ChannelHandle connectChannel(const std::string &name, int timeoutMs, bool *listens)
{
    const std::unique_ptr<BYTE[]> ownUser = token::userOf(GetCurrentProcess());
    return connectChannelExpecting(name, timeoutMs, sidOf(ownUser), listens);
}

HANDLE channelPipe(ChannelHandle handle)
{
    const Channel *channel = channelOf(handle);
    return channel ? channel->pipe : INVALID_HANDLE_VALUE;
}

ChannelHandle connectChannelExpecting(const std::string &name, int timeoutMs, PSID expectedServer, bool *listens)
{
    if (listens)
        *listens = false;
    const std::wstring full = pipeName(name);
    const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(timeoutMs > 0 ? timeoutMs : 0);
    for (;;) {
        // Identification only: the server may learn who asks but cannot act
        // as the caller, whose token (elevated, as the program runs) a server
        // holding the right to impersonate could otherwise use.
        const HANDLE pipe = CreateFileW(full.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION,
                                        nullptr);
        if (pipe != INVALID_HANDLE_VALUE) {
            // Anyone may make a pipe of this name first: one whose server runs
            // as another user is no instance of ours, whatever it answers.
            if (!serverRunsAs(pipe, expectedServer)) {
                CloseHandle(pipe);
                return kNoChannel;
            }
            if (listens)
                *listens = true;
            return handleOf(pipe);
        }
        // Every instance busy with another client: wait for one, within the
        // time. Whose pipe it is cannot be told until one is free.
        const ULONGLONG now = GetTickCount64();
        if (GetLastError() != ERROR_PIPE_BUSY || now >= deadline)
            return kNoChannel;
        if (!WaitNamedPipeW(full.c_str(), static_cast<DWORD>(deadline - now)))
            return kNoChannel;
    }
}

bool readChannelLine(ChannelHandle handle, std::string *line, int timeoutMs, std::size_t maxLength)
{
    Channel *channel = channelOf(handle);
    if (!channel || !line)
        return false;
    line->clear();
    const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(timeoutMs > 0 ? timeoutMs : 0);
    OVERLAPPED io {};
    io.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    bool complete = false;
    for (;;) {
        const ULONGLONG now = GetTickCount64();
        if (now >= deadline || channel->interrupted)
            break;
        char c = 0;
        DWORD got = 0;
        ResetEvent(io.hEvent);
        const BOOL started = ReadFile(channel->pipe, &c, 1, &got, &io);
        if (!finish(channel->pipe, &io, started, &got, static_cast<int>(deadline - now)) || got != 1)
            break;
        if (c == '\n') {
            complete = true;
            break;
        }
        // A caller that sends no line break does not make the reader hoard.
        if (line->size() >= maxLength)
            break;
        *line += c;
    }
    CloseHandle(io.hEvent);
    return complete;
}

bool writeChannel(ChannelHandle handle, const std::string &text)
{
    Channel *channel = channelOf(handle);
    if (!channel)
        return false;
    OVERLAPPED io {};
    io.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    DWORD written = 0;
    const BOOL started = WriteFile(channel->pipe, text.data(), static_cast<DWORD>(text.size()), &written, &io);
    // Small enough for the pipe's buffer: the write does not wait for the reader.
    const bool ok = finish(channel->pipe, &io, started, &written, 2000) && written == text.size();
    CloseHandle(io.hEvent);
    return ok;
}

void closeChannel(ChannelHandle handle)
{
    Channel *channel = channelOf(handle);
    if (!channel)
        return;
    if (channel->pipe != INVALID_HANDLE_VALUE)
        CloseHandle(channel->pipe);
    delete channel;
}

void interruptChannel(ChannelHandle handle)
{
    Channel *channel = channelOf(handle);
    if (!channel)
        return;
    channel->interrupted = true;
    // Ends a read that waits now; the flag ends every later one.
    CancelIoEx(channel->pipe, nullptr);
}

bool channelPeerGone(ChannelHandle handle)
{
    const Channel *channel = channelOf(handle);
    DWORD waiting = 0;
    // Fails with a broken pipe once the client has closed its end.
    return !channel || !PeekNamedPipe(channel->pipe, nullptr, 0, nullptr, &waiting, nullptr);
}

std::uint32_t channelPeerProcess(ChannelHandle handle)
{
    const Channel *channel = channelOf(handle);
    ULONG process = 0;
    if (!channel || !GetNamedPipeServerProcessId(channel->pipe, &process))
        return 0;
    return static_cast<std::uint32_t>(process);
}

}  // namespace platform

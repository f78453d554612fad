// Checks the Windows backends of the platform layer. Run under Wine by
// run_wine_tests.py, which plays the far end of the serial lines:
//   backends_test serial          COM3 and COM12 mapped to pseudo-terminals
//   backends_test language ID     the system default language must be ID
//   backends_test launch          starts marker.exe (copied beside this program)
//   backends_test shortcut        names of Start Menu shortcuts
//   backends_test channel         the local channel: a line each way, time limits, an
//                                 early hang-up, the client's check of the server's user
//   backends_test portwatch       the device notifications of the serial-port class
//   backends_test rest SECONDS    a reader on a silent COM3, for measuring its cost
//   backends_test waits COUNT     the receive ring's lock and condition; COUNT resting
//                                 waits, whose cost to the Wine server is counted outside
//   backends_test processes       the start time of a running and of an ended process
// Prints one line per check; the exit status is the number of failed checks.
#include "platform/serial/condition.h"
#include "platform/process/elevation.h"
#include "platform/programs/launcher.h"
#include "platform/files/ownfile.h"
#include "platform/instance/foreground.h"
#include "platform/instance/instanceguard.h"
#include "platform/instance/localchannel.h"
#include "platform/instance/localchannel_win.h"
#include "platform/process/processstart.h"
#include "platform/serial/portwatch.h"
#include "platform/serial/serialport.h"
#include "platform/programs/startmenu.h"
#include "platform/gui/systemlanguage.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#include <dbt.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cwchar>
#include <string>
#include <thread>
#include <vector>

#include "limited_win.h"

namespace {

int failures = 0;

void check(bool ok, const char *what)
{
    std::printf("%s: %s\n", ok ? "ok" : "FAIL", what);
    std::fflush(stdout);
    if (!ok)
        ++failures;
}

double nowMs()
{
    LARGE_INTEGER frequency, counter;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&counter);
    return 1000.0 * static_cast<double>(counter.QuadPart) / static_cast<double>(frequency.QuadPart);
}

HANDLE win(platform::PortHandle port) { return reinterpret_cast<HANDLE>(platform::nativePortHandle(port)); }

// Polls until at least `count` bytes are waiting or `timeoutMs` has passed;
// returns the last count seen (-1 when the query failed).
int waitForBytes(platform::PortHandle port, int count, int timeoutMs)
{
    const double end = nowMs() + timeoutMs;
    int waiting = -1;
    while (platform::bytesWaiting(port, &waiting) && waiting < count && nowMs() < end)
        Sleep(1);
    return waiting;
}

bool readAll(platform::PortHandle port, std::vector<unsigned char> *into, int count)
{
    into->assign(static_cast<std::size_t>(count), 0);
    int got = 0;
    while (got < count) {
        const int n = platform::readPort(port, into->data() + got, count - got < 120 ? count - got : 120);
        if (n <= 0)
            return false;
        got += n;
    }
    return true;
}

// The reply the peer sends to the frame: 300 bytes the frame does not contain in this order.
unsigned char replyByte(int i) { return static_cast<unsigned char>((i * 7 + 3) & 0xff); }

constexpr unsigned char kAskForTen = 0xA5;  // the peer answers with ten bytes 0x30..0x39

void checkMissingPorts()
{
    for (const char *name : {"COM4", "COM200"}) {
        const double start = nowMs();
        const platform::PortHandle port = platform::openPort(name);
        const double elapsed = nowMs() - start;
        const std::string what = std::string("a missing port fails fast: ") + name;
        check(port == platform::kInvalidPort && elapsed < 500, what.c_str());
        if (port != platform::kInvalidPort)
            platform::closePort(port);
    }
}

// Settings the driver had before: everything configurePort must leave alone
// differs from its defaults here.
void presetLine(platform::PortHandle port)
{
    DCB line = {};
    line.DCBlength = sizeof line;
    GetCommState(win(port), &line);
    line.BaudRate = 9600;
    line.ByteSize = 7;
    line.StopBits = TWOSTOPBITS;
    line.fParity = TRUE;
    SetCommState(win(port), &line);
    COMMTIMEOUTS timeouts = {};
    timeouts.ReadIntervalTimeout = 5;
    timeouts.ReadTotalTimeoutMultiplier = 0;
    timeouts.ReadTotalTimeoutConstant = 5;
    timeouts.WriteTotalTimeoutMultiplier = 3;
    timeouts.WriteTotalTimeoutConstant = 1234;
    SetCommTimeouts(win(port), &timeouts);
}

void checkLineSettings(platform::PortHandle port)
{
    presetLine(port);
    DCB before = {};
    before.DCBlength = sizeof before;
    GetCommState(win(port), &before);

    platform::configurePort(port, 115200);

    DCB line = {};
    line.DCBlength = sizeof line;
    check(GetCommState(win(port), &line) != FALSE, "line settings read back");
    check(line.BaudRate == 115200 && line.ByteSize == 8 && line.StopBits == ONESTOPBIT && !line.fParity,
          "line is 115200, 8 data bits, one stop bit, parity check off");
    check(line.Parity == before.Parity && line.fOutxCtsFlow == before.fOutxCtsFlow
              && line.fRtsControl == before.fRtsControl && line.fOutX == before.fOutX
              && line.fInX == before.fInX,
          "parity scheme and flow control stay as the driver had them");

    COMMTIMEOUTS timeouts = {};
    check(GetCommTimeouts(win(port), &timeouts) != FALSE, "time-outs read back");
    check(timeouts.ReadIntervalTimeout == 50 && timeouts.ReadTotalTimeoutConstant == 300,
          "read time-outs are 50 ms between bytes and 300 ms in all");
    check(timeouts.ReadTotalTimeoutMultiplier == 0, "the read multiplier is unchanged");
    check(timeouts.WriteTotalTimeoutMultiplier == 0 && timeouts.WriteTotalTimeoutConstant == 1000,
          "a write gives up after one second");
}

void checkBytesBothWays(platform::PortHandle port)
{
    // The peer checks that the frame arrives whole and answers with 300 bytes.
    bool allWritten = true;
    for (int i = 0; i < 256; ++i) {
        int written = -1;
        allWritten = platform::writeByte(port, static_cast<unsigned char>(i), &written) && written == 1
                     && allWritten;
    }
    check(allWritten, "a 256-byte frame is written one byte per call");

    waitForBytes(port, 300, 5000);
    Sleep(100);  // nothing more is coming: the count must stay exact
    int waiting = -1;
    check(platform::bytesWaiting(port, &waiting) && waiting == 300, "the waiting count is exactly 300");

    std::vector<unsigned char> reply;
    bool same = readAll(port, &reply, 300);
    for (int i = 0; same && i < 300; ++i)
        same = reply[static_cast<std::size_t>(i)] == replyByte(i);
    check(same, "the 300 bytes are read in order, in reads of at most 120");
    check(platform::bytesWaiting(port, &waiting) && waiting == 0, "nothing waits after reading them");

    unsigned char buffer[120];
    double start = nowMs();
    int n = platform::readPort(port, buffer, 120);
    double elapsed = nowMs() - start;
    std::printf("   read on a silent line: %d bytes after %.0f ms\n", n, elapsed);
    check(n == 0 && elapsed >= 250 && elapsed < 2000, "a read on a silent line ends after about 300 ms");

    int written = 0;
    platform::writeByte(port, kAskForTen, &written);
    waitForBytes(port, 1, 2000);
    start = nowMs();
    n = platform::readPort(port, buffer, 120);
    elapsed = nowMs() - start;
    std::printf("   read of a 10-byte burst: %d bytes after %.0f ms\n", n, elapsed);
    check(n == 10 && buffer[0] == '0' && buffer[9] == '9' && elapsed < 250,
          "a read ends 50 ms after the last byte of a burst");
}

void checkHighNumberedPort()
{
    const platform::PortHandle port = platform::openPort("COM12");
    check(port != platform::kInvalidPort, "COM12 opens");
    if (port == platform::kInvalidPort)
        return;
    platform::configurePort(port, 115200);
    const unsigned char sent[] = {0x00, 0x7f, 0x80, 0xff};
    for (unsigned char byte : sent) {
        int written = 0;
        platform::writeByte(port, byte, &written);
    }
    // The peer of COM12 echoes what it receives.
    int waiting = waitForBytes(port, 4, 3000);
    std::vector<unsigned char> echo;
    check(waiting == 4 && readAll(port, &echo, 4)
              && std::equal(echo.begin(), echo.end(), sent),
          "bytes pass both ways on COM12");
    platform::closePort(port);
}

// A reader as the link runs it: sleeps on the port, takes what arrives, ends
// when woken with `stop` set.
struct Reader {
    platform::PortHandle port = platform::kNoPort;
    platform::WakeHandle wake = platform::kNoWake;
    std::atomic<bool> stop{false};
    std::atomic<int> passes{0};
    std::atomic<int> received{0};
};

unsigned readerThread(void *arg)
{
    auto *reader = static_cast<Reader *>(arg);
    unsigned char buffer[120];
    while (!reader->stop) {
        const platform::PortWait wait = platform::waitReadable(reader->port, reader->wake, -1);
        ++reader->passes;
        if (wait == platform::PortWait::Gone)
            break;
        int waiting = 0;
        if (wait == platform::PortWait::Readable && platform::bytesWaiting(reader->port, &waiting) && waiting > 0) {
            const int n = platform::readPort(reader->port, buffer, waiting < 120 ? waiting : 120);
            if (n > 0)
                reader->received += n;
        }
        Sleep(1);
    }
    return 0;
}

double stopReader(Reader *reader, platform::ThreadHandle thread)
{
    const double start = nowMs();
    reader->stop = true;
    platform::signalWake(reader->wake);
    platform::joinThread(thread);
    return nowMs() - start;
}

void checkReaderSleepsOnThePort(platform::PortHandle port)
{
    Reader reader;
    reader.port = port;
    reader.wake = platform::createWake();
    check(reader.wake != platform::kNoWake, "a wake is made");
    const platform::ThreadHandle thread = platform::startThread(readerThread, &reader, nullptr);
    Sleep(1000);
    const int restingPasses = reader.passes;
    std::printf("   reader passes in 1 s of silence: %d\n", restingPasses);
    check(restingPasses <= 3, "a reader on a silent port sleeps");

    int written = 0;
    platform::writeByte(port, kAskForTen, &written);
    const double end = nowMs() + 3000;
    while (reader.received < 10 && nowMs() < end)
        Sleep(5);
    check(reader.received == 10, "the sleeping reader takes bytes as they arrive");

    const double stopMs = stopReader(&reader, thread);
    std::printf("   reader stopped %.1f ms after the wake\n", stopMs);
    check(stopMs < 500, "a sleeping reader stops at once when woken");
    platform::destroyWake(reader.wake);
}

// The reopen keeps the handle, so that a writer holding it meets the new device.
void checkReopenInPlace(platform::PortHandle port)
{
    const platform::PortHandle back = platform::reopenPort(port, "COM3");
    check(back == port, "a reopen puts the device back under the same handle");
    platform::configurePort(port, 115200);
    int written = 0;
    platform::writeByte(port, kAskForTen, &written);
    std::vector<unsigned char> ten;
    check(waitForBytes(port, 10, 3000) == 10 && readAll(port, &ten, 10) && ten[0] == '0',
          "bytes pass both ways after the reopen");
}

// The cost of a reader at rest, for the benchmark: prints the reader's passes.
int runRest(int seconds)
{
    const platform::PortHandle port = platform::openPort("COM3");
    check(port != platform::kInvalidPort, "COM3 opens");
    if (port == platform::kInvalidPort)
        return failures;
    platform::configurePort(port, 115200);
    Reader reader;
    reader.port = port;
    reader.wake = platform::createWake();
    const platform::ThreadHandle thread = platform::startThread(readerThread, &reader, nullptr);
    std::printf("resting\n");
    std::fflush(stdout);
    Sleep(static_cast<DWORD>(seconds) * 1000);
    const int passes = reader.passes;
    const double stopMs = stopReader(&reader, thread);
    std::printf("   reader passes in %d s at rest: %d; stopped %.1f ms after the wake\n", seconds, passes, stopMs);
    platform::destroyWake(reader.wake);
    platform::closePort(port);
    return failures;
}

struct ThreadProbe {
    std::atomic<bool> released{false};
    std::atomic<bool> finished{false};
    int priority = THREAD_PRIORITY_ERROR_RETURN;
    DWORD id = 0;
};

unsigned probeThread(void *arg)
{
    auto *probe = static_cast<ThreadProbe *>(arg);
    // startThread raises the priority after the thread has started.
    while (!probe->released)
        Sleep(1);
    probe->priority = GetThreadPriority(GetCurrentThread());
    probe->id = GetCurrentThreadId();
    probe->finished = true;
    return 0;
}

void checkThreads()
{
    ThreadProbe probe;
    unsigned id = 0;
    const platform::ThreadHandle thread = platform::startThread(probeThread, &probe, &id);
    check(thread != 0, "a thread starts");
    if (thread == 0)
        return;
    probe.released = true;
    platform::joinThread(thread);
    check(probe.finished, "joinThread returns after the thread has ended");
    check(probe.priority == THREAD_PRIORITY_HIGHEST, "the thread runs at the highest priority");
    check(probe.id == id, "the reported thread id is the thread's");
}

// The listing names the ports that are there (COM3 and COM12 are mapped to
// pseudo-terminals), each by its own name, without opening them.
void checkPresentPorts()
{
    const std::vector<platform::PresentPort> present = platform::presentPorts();
    const auto listed = [&present](const char *name) {
        return std::any_of(present.begin(), present.end(), [name](const platform::PresentPort &port) {
            return port.name == name && port.device == name;
        });
    };
    check(listed("COM3") && listed("COM12"), "the present ports list COM3 and COM12");
    check(!listed("COM4") && !listed("COM200"), "missing ports are not listed");
}

int runSerial()
{
    checkMissingPorts();
    checkPresentPorts();

    platform::PortHandle port = platform::openPort("COM3");
    check(port != platform::kInvalidPort, "COM3 opens");
    if (port == platform::kInvalidPort)
        return failures;
    checkLineSettings(port);
    checkBytesBothWays(port);
    checkReaderSleepsOnThePort(port);
    checkReopenInPlace(port);
    checkHighNumberedPort();
    platform::closePort(port);

    // Ports open exclusively, so this only succeeds when the close let go of it.
    port = platform::openPort("COM3");
    check(port != platform::kInvalidPort, "COM3 opens again after closing");
    platform::closePort(port);

    checkThreads();
    return failures;
}

int runLanguage(int expected)
{
    const int id = platform::systemDefaultLangId();
    std::printf("   system default language: %d\n", id);
    check(id == expected, "the system default language is the expected one");
    return failures;
}

std::wstring folderOfThisProgram()
{
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path, length);
    return folder.substr(0, folder.find_last_of(L"\\/") + 1);
}

std::string utf8(const std::wstring &wide)
{
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, &text[0], size, nullptr, nullptr);
    text.resize(static_cast<std::size_t>(size - 1));
    return text;
}

// Starts `program` through the launcher and waits for the marker program to
// leave its command line beside itself; returns false when it did not run.
bool startAndWaitForMarker(const std::string &program, const std::wstring &marker,
                           std::wstring *commandLine)
{
    DeleteFileW(marker.c_str());
    if (!platform::startProgram(program).started)
        return false;
    const double end = nowMs() + 20000;
    while (GetFileAttributesW(marker.c_str()) == INVALID_FILE_ATTRIBUTES && nowMs() < end)
        Sleep(20);
    Sleep(100);  // the marker writes its text right after creating the file
    const HANDLE file = CreateFileW(marker.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    wchar_t buffer[2048];
    DWORD got = 0;
    ReadFile(file, buffer, sizeof buffer, &got, nullptr);
    CloseHandle(file);
    commandLine->assign(buffer, got / sizeof(wchar_t));
    return true;
}

int runLaunch()
{
    const std::wstring folder = folderOfThisProgram();
    // A name with a space and Chinese characters: the path must reach the shell intact.
    const std::wstring name = L"\u542f\u52a8 marker.exe";
    const std::wstring program = folder + name;
    const std::wstring marker = folder + L"marker-started.txt";
    check(CopyFileW((folder + L"marker.exe").c_str(), program.c_str(), FALSE) != FALSE,
          "the marker program is copied under a Chinese name");

    std::wstring commandLine;
    check(startAndWaitForMarker(utf8(program), marker, &commandLine),
          "a program named with a space and Chinese characters starts");

    // The catalogue holds paths with "/" (as the toolkit writes them); the shell
    // is given them with backslashes, as Windows programs and shortcuts expect.
    std::string forward = utf8(program);
    std::replace(forward.begin(), forward.end(), '\\', '/');
    const bool started = startAndWaitForMarker(forward, marker, &commandLine);
    std::printf("   command line of the started program: %ls\n", commandLine.c_str());
    check(started && commandLine.find(L'/') == std::wstring::npos
              && commandLine.find(name) != std::wstring::npos,
          "a path written with / reaches the shell with native separators");

    // Through the desktop shell there is no reason to give; started directly,
    // the system's error code and its text.
    const platform::StartOutcome missing = platform::startProgram("C:/no such folder/no such program.exe");
    std::printf("   a missing program: %s\n", missing.failure.c_str());
    check(!missing.started
              && (missing.failure == platform::kNoReasonGiven || missing.failure.rfind("error ", 0) == 0),
          "a missing program is reported as not started, and why");
    return failures;
}

int runShortcut()
{
    struct Case {
        const char *file;
        const char *name;
    };
    const Case cases[] = {
        {"C:/ProgramData/Microsoft/Windows/Start Menu/Programs/Editor.lnk", "Editor"},
        {"C:\\Users\\me\\Start Menu\\Programs\\Tools\\My.lnk Tool.lnk", "My Tool"},
        {"C:/Start Menu/Editor.LNK", "Editor.LNK"},
    };
    for (const Case &c : cases) {
        platform::Shortcut shortcut;
        const bool shown = platform::readShortcut(c.file, &shortcut);
        const std::string what = std::string("shortcut ") + c.file + " is listed as " + c.name;
        check(shown && shortcut.name == c.name && shortcut.path == c.file, what.c_str());
    }
    return failures;
}

// The pipe carries a medium mandatory label, so that the same user's
// processes without elevation may open the pipe of an elevated instance. The
// label is read back from a pipe of its own, as a client sees it. Wine keeps
// the label but enforces no integrity levels: only Windows shows that it
// lets a medium process in.
void checkChannelLabel(const std::string &base)
{
    const std::string name = base + "-label";
    const platform::ChannelHandle listener = platform::listenChannel(name);
    const std::wstring path = L"\\\\.\\pipe\\" + std::wstring(name.begin(), name.end());
    const HANDLE pipe = CreateFileW(path.c_str(), READ_CONTROL, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    PACL sacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD read = pipe == INVALID_HANDLE_VALUE
        ? GetLastError()
        : GetSecurityInfo(pipe, SE_KERNEL_OBJECT, LABEL_SECURITY_INFORMATION, nullptr, nullptr, nullptr, &sacl,
                          &descriptor);
    DWORD level = 0, policy = 0;
    int labels = 0;
    for (DWORD i = 0; read == ERROR_SUCCESS && sacl && i < sacl->AceCount; ++i) {
        ACE_HEADER *header = nullptr;
        if (!GetAce(sacl, i, reinterpret_cast<void **>(&header)) || header->AceType != SYSTEM_MANDATORY_LABEL_ACE_TYPE)
            continue;
        auto *label = reinterpret_cast<SYSTEM_MANDATORY_LABEL_ACE *>(header);
        const PSID sid = &label->SidStart;
        level = *GetSidSubAuthority(sid, *GetSidSubAuthorityCount(sid) - 1);
        policy = label->Mask;
        ++labels;
    }
    std::printf("   the pipe's label: read %lu, %d label(s), level 0x%lx, policy 0x%lx\n", read, labels, level, policy);
    check(labels == 1 && level == SECURITY_MANDATORY_MEDIUM_RID && policy == SYSTEM_MANDATORY_LABEL_NO_WRITE_UP,
          "the pipe is labelled medium integrity, no write up");
    LocalFree(descriptor);
    if (pipe != INVALID_HANDLE_VALUE)
        CloseHandle(pipe);
    platform::closeChannel(listener);
}

// A process of the same user without elevation (the console companion from a
// normal prompt) asks and is answered; it knows itself not elevated.
void checkChannelWithoutElevation(platform::ChannelHandle listener, const std::string &name)
{
    std::thread server([&] {
        const platform::ChannelHandle connection = platform::acceptChannel(listener);
        std::string request;
        if (platform::readChannelLine(connection, &request, 5000) && request == "status")
            platform::writeChannel(connection, "0\tCOM3 connected\n");
        platform::closeChannel(connection);
    });
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    const std::wstring command =
        L"\"" + std::wstring(self) + L"\" channel-client " + std::wstring(name.begin(), name.end());
    const int status = limited::run(command);
    std::fflush(stdout);
    // Unblocks the server if the client never came.
    platform::closeChannel(platform::connectChannel(name, 500));
    server.join();
    check(platform::processIsElevated(), "this test runs elevated (as Wine runs every process)");
    check(status == 0, "a process of this user without elevation reaches the channel and is answered");
}

// The child of checkChannelWithoutElevation: 0 when it is not elevated and
// got its answer, otherwise the number of what failed.
int runChannelClient(const std::string &name)
{
    const bool elevated = platform::processIsElevated();
    std::printf("   the client without elevation: elevated %s\n", elevated ? "yes" : "no");
    const platform::ChannelHandle channel = platform::connectChannel(name, 2000);
    std::string answer;
    const bool answered = channel != platform::kNoChannel && platform::writeChannel(channel, "status\n")
                          && platform::readChannelLine(channel, &answer, 2000);
    platform::closeChannel(channel);
    std::printf("   the client without elevation: answer \"%s\"\n", answer.c_str());
    return int(elevated) + int(!answered || answer != "0\tCOM3 connected");
}

// The channel between one user's processes: one listener per name, a line
// each way, an answer that outlives the server's close, and time limits.
int runChannel()
{
    const std::string name = "vantor-backends-" + std::to_string(GetCurrentProcessId());
    const std::string user = platform::currentUserId();
    std::printf("   user: %s\n", user.c_str());
    check(user.rfind("S-1-", 0) == 0, "the user is named by a security identifier");

    const platform::ChannelHandle listener = platform::listenChannel(name);
    check(listener != platform::kNoChannel, "a channel listens");
    // Windows refuses a second first instance of a pipe name; Wine 8 does not,
    // so this is reported, not checked. The program listens once per user in
    // any case: only the instance that holds the single-instance guard does.
    const platform::ChannelHandle again = platform::listenChannel(name);
    std::printf("   a second listener on the same name: %s\n",
                again == platform::kNoChannel ? "refused" : "accepted (Wine ignores FILE_FLAG_FIRST_PIPE_INSTANCE)");
    platform::closeChannel(again);

    const ULONGLONG before = GetTickCount64();
    check(platform::connectChannel(name + "-nobody", 2000) == platform::kNoChannel
              && GetTickCount64() - before < 1000,
          "a channel nobody listens on refuses at once");

    std::string request;
    std::thread server([&] {
        for (int i = 0; i < 2; ++i) {
            const platform::ChannelHandle connection = platform::acceptChannel(listener);
            if (i == 0 && platform::readChannelLine(connection, &request, 2000))
                platform::writeChannel(connection, "shown\n");
            // The second client gets nothing: it waits out its own time.
            if (i == 1)
                Sleep(1500);
            platform::closeChannel(connection);
        }
    });
    const platform::ChannelHandle client = platform::connectChannel(name, 2000);
    // A second start passes its foreground right to the process the pipe names.
    const std::uint32_t listening = platform::channelPeerProcess(client);
    std::printf("   the listening process through the pipe: %u (this process: %lu); "
                "AllowSetForegroundWindow for it: %s\n",
                listening, GetCurrentProcessId(), platform::allowForeground(listening) ? "granted" : "refused");
    check(listening == GetCurrentProcessId(), "a client learns the listening process's id from the pipe");
    std::string answer;
    check(client != platform::kNoChannel && platform::writeChannel(client, "show\n")
              && platform::readChannelLine(client, &answer, 2000) && answer == "shown",
          "a request and its answer cross, the answer read after the server closed");
    platform::closeChannel(client);

    const platform::ChannelHandle silent = platform::connectChannel(name, 2000);
    const ULONGLONG asked = GetTickCount64();
    const bool got = platform::readChannelLine(silent, &answer, 300);
    const ULONGLONG waited = GetTickCount64() - asked;
    std::printf("   a silent server: gave up after %llu ms\n", waited);
    check(silent != platform::kNoChannel && !got && waited >= 250 && waited < 1400,
          "a read gives up after its time");
    platform::closeChannel(silent);
    server.join();
    check(request == "show", "the server read the request");

    checkChannelLabel(name);
    checkChannelWithoutElevation(listener, name);
    platform::closeChannel(listener);
    return failures;
}

// A process's start time: read while it runs, the same at each reading, and
// none once it has ended, even while a handle to it is still held.
int runProcesses()
{
    const platform::ProcessStart self = platform::processStart(GetCurrentProcessId());
    check(self.lookup == platform::ProcessLookup::Running && !self.time.empty(), "this process's start time is read");
    std::printf("   this process started at %s\n", self.time.c_str());

    wchar_t command[] = L"cmd.exe /c ping -n 3 127.0.0.1 >nul";
    STARTUPINFOW startup {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child {};
    const bool started = CreateProcessW(nullptr, command, nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                                        &startup, &child) != FALSE;
    check(started, "a child starts");
    if (!started)
        return failures;
    const platform::ProcessStart first = platform::processStart(child.dwProcessId);
    Sleep(50);
    const platform::ProcessStart again = platform::processStart(child.dwProcessId);
    check(first.lookup == platform::ProcessLookup::Running && first.time == again.time && first.time != self.time,
          "a running child's start time is its own and stays the same");
    WaitForSingleObject(child.hProcess, 30000);
    // The handle is still open here, so the process object is still there.
    const platform::ProcessStart ended = platform::processStart(child.dwProcessId);
    check(ended.lookup == platform::ProcessLookup::Gone && ended.time.empty(), "an ended process has no start time");
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
    check(platform::processStart(0).lookup == platform::ProcessLookup::Gone, "process id 0 names no process");
    return failures;
}

// The client's check of the user a pipe's server runs as, on identifiers
// given here. Under Wine every process runs as the same user, so the check
// can meet another user only here.
void runUserCheck()
{
    HANDLE token = nullptr;
    OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<BYTE> user(size ? size : 1);
    const bool read = GetTokenInformation(token, TokenUser, user.data(), size, &size) != 0;
    CloseHandle(token);
    check(read, "this process's user is read from its token");
    if (!read)
        return;
    const PSID self = reinterpret_cast<TOKEN_USER *>(user.data())->User.Sid;
    const DWORD length = GetLengthSid(self);

    std::vector<BYTE> copy(length);
    CopySid(length, copy.data(), self);
    // The same machine or domain, the next account number: another user.
    std::vector<BYTE> neighbour = copy;
    const UCHAR count = *GetSidSubAuthorityCount(neighbour.data());
    *GetSidSubAuthority(neighbour.data(), count - 1) += 1;
    PSID system = nullptr;
    ConvertStringSidToSidW(L"S-1-5-18", &system);
    // Revision 0: no identifier at all.
    std::vector<BYTE> malformed(length, 0);

    struct Case {
        const char *what;
        PSID server;
        bool same;
    };
    const Case cases[] = {
        {"a server running as this user (another copy of the identifier) is this user", copy.data(), true},
        {"a server running as the next account of the same machine is not", neighbour.data(), false},
        {"a server running as the system account is not", system, false},
        {"a server whose user could not be read is not", nullptr, false},
        {"a server with a malformed identifier is not", malformed.data(), false},
    };
    for (const Case &c : cases)
        check(platform::sameUser(c.server, self) == c.same, c.what);
    check(!platform::sameUser(self, nullptr), "without this process's own identifier nobody is this user");

    // The same check through a real pipe: every process under Wine runs as
    // one user, so the client is told to expect another one instead.
    const std::string name = "vantor-usercheck-" + std::to_string(GetCurrentProcessId());
    const platform::ChannelHandle listener = platform::listenChannel(name);
    check(listener != platform::kNoChannel, "a channel listens");
    std::thread server([listener] {
        // The refused client may hang up before it is taken, or be taken and
        // read as closed: the server answers the first that asks.
        for (;;) {
            const platform::ChannelHandle connection = platform::acceptChannel(listener);
            if (connection == platform::kNoChannel)
                return;
            std::string line;
            const bool asked = platform::readChannelLine(connection, &line, 1000);
            if (asked)
                platform::writeChannel(connection, "answered\n");
            platform::closeChannel(connection);
            if (asked)
                return;
        }
    });
    const platform::ChannelHandle toNeighbour = platform::connectChannelExpecting(name, 2000, neighbour.data());
    check(toNeighbour == platform::kNoChannel, "a client that expects another user refuses this user's server");
    platform::closeChannel(toNeighbour);
    const platform::ChannelHandle toSelf = platform::connectChannelExpecting(name, 2000, copy.data());
    std::string answer;
    check(toSelf != platform::kNoChannel && platform::writeChannel(toSelf, "status\n")
              && platform::readChannelLine(toSelf, &answer, 2000) && answer == "answered",
          "a client that expects this user is answered through the same pipe");
    platform::closeChannel(toSelf);
    server.join();
    platform::closeChannel(listener);
    LocalFree(system);
    LocalFree(system);
}

// A caller that opens the pipe and closes it before the server takes it
// (Windows then fails the server's wait with ERROR_NO_DATA) does not end
// serving: a later caller is answered.
void runEarlyHangUp()
{
    const std::string name = "vantor-hangup-" + std::to_string(GetCurrentProcessId());
    const platform::ChannelHandle listener = platform::listenChannel(name);
    check(listener != platform::kNoChannel, "a channel listens");
    const platform::ChannelHandle early = platform::connectChannel(name, 2000);
    check(early != platform::kNoChannel, "a caller opens the channel and hangs up at once");
    platform::closeChannel(early);

    std::vector<std::string> notices;
    std::string request;
    std::thread server([&] {
        // As the program's server does: a connection that brings no request
        // is dropped, and the next one waited for.
        for (;;) {
            const platform::ChannelHandle connection = platform::acceptChannel(
                listener, [&notices](const std::string &what) { notices.push_back(what); });
            if (connection == platform::kNoChannel)
                return;
            const bool got = platform::readChannelLine(connection, &request, 2000);
            if (got)
                platform::writeChannel(connection, "answered\n");
            platform::closeChannel(connection);
            if (got)
                return;
        }
    });
    // The server meets the early caller's hang-up first.
    Sleep(300);
    const platform::ChannelHandle later = platform::connectChannel(name, 2000);
    std::string answer;
    check(later != platform::kNoChannel && platform::writeChannel(later, "status\n")
              && platform::readChannelLine(later, &answer, 2000) && answer == "answered",
          "a caller after one that hung up early is answered");
    platform::closeChannel(later);
    server.join();
    for (const std::string &line : notices)
        std::printf("   the server said: %s\n", line.c_str());
    check(std::find(notices.begin(), notices.end(), "a caller hung up before it was answered") != notices.end(),
          "the server says that a caller hung up early");
    platform::closeChannel(listener);
}

// The client lets the server learn who it is, not act as it: a server that
// takes on the caller's identity gets a token for identification only.
void runClientIdentifiesOnly()
{
    const std::string name = "vantor-identify-" + std::to_string(GetCurrentProcessId());
    const std::wstring full = L"\\\\.\\pipe\\" + std::wstring(name.begin(), name.end());
    const HANDLE pipe = CreateNamedPipeW(full.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 512, 512,
                                         0, nullptr);
    check(pipe != INVALID_HANDLE_VALUE, "a plain pipe server listens");
    const platform::ChannelHandle client = platform::connectChannel(name, 2000);
    check(client != platform::kNoChannel && platform::writeChannel(client, "x\n"), "the client opens it and writes");
    char c = 0;
    DWORD got = 0;
    const bool connected = ConnectNamedPipe(pipe, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED;
    SECURITY_IMPERSONATION_LEVEL level = SecurityAnonymous;
    bool impersonated = false;
    if (connected && ReadFile(pipe, &c, 1, &got, nullptr) && ImpersonateNamedPipeClient(pipe)) {
        impersonated = true;
        HANDLE token = nullptr;
        if (OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token)) {
            DWORD size = sizeof level;
            GetTokenInformation(token, TokenImpersonationLevel, &level, size, &size);
            CloseHandle(token);
        }
        RevertToSelf();
    }
    std::printf("   the server took on the caller: %s, impersonation level %d\n", impersonated ? "yes" : "no",
                int(level));
    check(impersonated, "the server can tell who the caller is");
    // Wine 8 hands every pipe server the client's token at the impersonation
    // level, whatever the client asked for: the level is checked on Windows only.
    const bool underWine = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
    if (underWine)
        std::printf("   under Wine the level the client asks for is not kept: not checked\n");
    else
        check(level == SecurityIdentification, "the server may identify the caller, not act as it");
    platform::closeChannel(client);
    CloseHandle(pipe);
}

// The lock around the instance check is given back when its holder dies:
// a thread that takes it and ends without letting go (as a start killed
// while it shows its notice) leaves it to the next taker, at once.
void runGuard()
{
    const std::string key = "vantor-guard-" + std::to_string(GetCurrentProcessId());
    platform::InstanceGuard dying(platform::InstanceFolder{}, key, key + "-claim");
    std::thread holder([&dying] { check(dying.lockCheck(), "a holder takes the lock around the check"); });
    holder.join();
    std::atomic<bool> taken {false};
    platform::InstanceGuard next(platform::InstanceFolder{}, key, key + "-claim");
    std::thread taker([&] { taken = next.lockCheck(); });
    const ULONGLONG began = GetTickCount64();
    while (!taken && GetTickCount64() - began < 3000)
        Sleep(10);
    std::printf("   the lock after its holder ended: %s in %llu ms\n", taken ? "taken" : "not taken",
                GetTickCount64() - began);
    check(taken, "the lock is taken after its holder ended holding it");
    if (!taken) {
        // A semaphore would keep it waiting for good: leave it to the process's end.
        taker.detach();
        return;
    }
    taker.join();
    check(next.problem().empty(), "an abandoned lock is no problem");
    // Taken by the dead holder's thread, released by the taker's: the
    // taker's thread has ended too, so the next one meets an abandoned lock as well.
    platform::InstanceGuard third(platform::InstanceFolder{}, key, key + "-claim");
    check(third.lockCheck(), "and so is the lock after the second taker ended");
    third.unlockCheck();

    // The claim is the same mapping for old copies and new: a second claim is refused.
    check(next.claim(), "the first claim succeeds");
    check(!third.claim() && third.problem().empty(), "a second claim is refused as taken, not as failed");

    // The channel's name is per session, as the guard's objects are.
    DWORD session = 0;
    ProcessIdToSessionId(GetCurrentProcessId(), &session);
    const std::string scope = platform::channelScope();
    std::printf("   the channel's scope: %s\n", scope.c_str());
    check(scope == platform::currentUserId() + "-session" + std::to_string(session),
          "the channel's scope is the user and the session");
}

// What the checks of the files the program makes by name say here. Wine
// makes up access lists from the Unix modes, so these are reported, not
// checked: that a folder open to Users is refused shows only on Windows.
void runOwnFiles()
{
    wchar_t folder[MAX_PATH];
    GetTempPathW(MAX_PATH, folder);
    const std::wstring path = std::wstring(folder) + L"vantor-ownfile-" + std::to_wstring(GetCurrentProcessId());
    const std::string utf8(path.begin(), path.end());
    std::printf("   a new file in the temporary folder: \"%s\"\n", platform::ownFileRefusal(utf8).c_str());
    std::string problem;
    std::FILE *file = platform::openOwnFile(utf8, false, &problem);
    check(file != nullptr, "a file of this user in its temporary folder opens");
    if (file) {
        std::fputs("status\n", file);
        std::fclose(file);
    }
    // Held as the readers of the status file hold it: shared for deletion,
    // so that a rename replaces it meanwhile.
    const platform::OwnedFileRead read = platform::readOwnedFile(utf8, 64);
    std::printf("   read back: %s, owner %s, problem \"%s\"\n", read.opened ? "opened" : "not opened",
                read.owner.c_str(), read.problem.c_str());
    check(read.opened && read.bytes == "status\n", "the file reads back");
    check(!read.owner.empty(), "the file's owner is read");
    DeleteFileW(path.c_str());
}

struct Notifier {
    platform::Lock *lock;
    platform::Condition *condition;
    bool ready = false;
};

unsigned notifyAfterAWhile(void *arg)
{
    auto *notifier = static_cast<Notifier *>(arg);
    Sleep(100);
    {
        std::lock_guard<platform::Lock> guard(*notifier->lock);
        notifier->ready = true;
    }
    notifier->condition->notifyAll();
    return 0;
}

// The lock and condition the link's receive ring waits on. Between the lines
// "waits begin" and "waits end" the main thread only waits out `count` short
// time-outs, as an idle listener does: run_wine_tests.py counts what they cost
// the Wine server, which is nothing when the waits sleep in the kernel alone.
int runWaits(int count)
{
    platform::Lock lock;
    platform::Condition condition;
    std::unique_lock<platform::Lock> held(lock);

    double start = nowMs();
    const bool ended = condition.waitFor(held, 50, [] { return false; });
    double elapsed = nowMs() - start;
    std::printf("   a wait of 50 ms that nobody ends: %.1f ms\n", elapsed);
    check(!ended && elapsed >= 45 && elapsed < 1000, "a wait that nobody ends lasts its time");

    Notifier notifier{&lock, &condition};
    const platform::ThreadHandle thread = platform::startThread(notifyAfterAWhile, &notifier, nullptr);
    start = nowMs();
    const bool notified = condition.waitFor(held, 5000, [&] { return notifier.ready; });
    elapsed = nowMs() - start;
    held.unlock();
    platform::joinThread(thread);
    std::printf("   a wait ended by another thread after 100 ms: %.1f ms\n", elapsed);
    check(notified && elapsed < 1000, "a notify from another thread ends the wait at once");

    held.lock();
    std::printf("waits begin\n");
    std::fflush(stdout);
    start = nowMs();
    for (int i = 0; i < count; ++i)
        condition.waitFor(held, 5);
    std::printf("waits end: %d waits in %.0f ms\n", count, nowMs() - start);
    std::fflush(stdout);
    return failures;
}

// Wine sends no device notifications of its own: the window's procedure is
// given them here, as Windows would deliver them to the registered window.
int runPortWatch()
{
    int calls = 0;
    {
        platform::DeviceNotifications notifications([&calls] { ++calls; });
        check(notifications.delivering(), "the serial-port interface notifications are registered");
        const HWND window = FindWindowExW(HWND_MESSAGE, nullptr, L"VantorPortWatch", nullptr);
        check(window != nullptr, "a message-only window receives them");
        DEV_BROADCAST_DEVICEINTERFACE_W arrival {};
        arrival.dbcc_size = sizeof arrival;
        arrival.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
        SendMessageW(window, WM_DEVICECHANGE, DBT_DEVICEARRIVAL, reinterpret_cast<LPARAM>(&arrival));
        check(calls == 1, "an arriving serial-port interface calls back");
        SendMessageW(window, WM_DEVICECHANGE, DBT_DEVICEREMOVECOMPLETE, reinterpret_cast<LPARAM>(&arrival));
        DEV_BROADCAST_HDR volume {};
        volume.dbch_size = sizeof volume;
        volume.dbch_devicetype = DBT_DEVTYP_VOLUME;
        SendMessageW(window, WM_DEVICECHANGE, DBT_DEVICEARRIVAL, reinterpret_cast<LPARAM>(&volume));
        check(calls == 1, "a removal and the arrival of another kind of device do not");
    }
    check(FindWindowExW(HWND_MESSAGE, nullptr, L"VantorPortWatch", nullptr) == nullptr,
          "the window goes with the watch");
    return failures;
}

}  // namespace

int wmain(int argc, wchar_t **argv)
{
    const std::wstring command = argc > 1 ? argv[1] : L"";
    if (command == L"serial")
        return runSerial();
    if (command == L"rest" && argc > 2)
        return runRest(static_cast<int>(std::wcstol(argv[2], nullptr, 10)));
    if (command == L"language" && argc > 2)
        return runLanguage(std::wcstol(argv[2], nullptr, 10));
    if (command == L"launch")
        return runLaunch();
    if (command == L"shortcut")
        return runShortcut();
    if (command == L"channel") {
        runChannel();
        runUserCheck();
        runEarlyHangUp();
        runClientIdentifiesOnly();
        runGuard();
        runOwnFiles();
        return failures;
    }
    if (command == L"portwatch")
        return runPortWatch();
    if (command == L"waits" && argc > 2)
        return runWaits(static_cast<int>(std::wcstol(argv[2], nullptr, 10)));
    if (command == L"channel-client" && argc > 2) {
        const std::wstring name = argv[2];
        return runChannelClient(std::string(name.begin(), name.end()));
    }
    if (command == L"processes")
        return runProcesses();
    std::fprintf(stderr, "usage: backends_test serial | language ID | launch | shortcut | channel | portwatch | "
                         "rest SECONDS | waits COUNT | processes\n");
    return 100;
}

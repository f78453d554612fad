// Serial ports on Linux: termios in raw mode, and the port names COM1..COM254.
#include "serialport.h"
#include "platform/common/devicepaths_posix.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

namespace platform {

namespace devicepaths {

std::string systemPath(const std::string &path)
{
    const char *root = std::getenv("VANTOR_DEVICE_ROOT");
    return root && *root ? std::string(root) + path : path;
}

const char *portsFolder()
{
    const char *folder = std::getenv("VANTOR_PORTS");
    return folder && *folder ? folder : nullptr;
}

}  // namespace devicepaths

namespace {

using devicepaths::portsFolder;
using devicepaths::systemPath;


// "COM12" -> 12; 0 when the name is not of that form.
int portNumber(const char *name)
{
    if (std::strncmp(name, "COM", 3) != 0 || name[3] == '\0')
        return 0;
    char *end = nullptr;
    const long n = std::strtol(name + 3, &end, 10);
    if (*end != '\0' || n <= 0 || n > 100000 || name[3] == '0')
        return 0;
    return static_cast<int>(n);
}

std::set<std::string> consoleTtys()
{
    std::set<std::string> names;
    std::ifstream consoles(systemPath("/proc/consoles"));
    std::string line;
    while (std::getline(consoles, line)) {
        const std::size_t end = line.find_first_of(" \t");
        names.insert(line.substr(0, end));
    }
    return names;
}

// A ttyS node is a real port only when the kernel found a UART behind it.
bool hasUart(const std::string &tty)
{
    std::ifstream type(systemPath("/sys/class/tty/" + tty + "/type"));
    int uartType = -1;
    if (!(type >> uartType))
        return true;  // no information: keep it
    return uartType != 0;
}

// The tty names with `prefix` followed by a number, in numeric order.
std::vector<std::string> numberedTtys(const std::string &prefix)
{
    std::vector<std::pair<long, std::string>> found;
    if (DIR *dev = opendir(systemPath("/dev").c_str())) {
        while (dirent *entry = readdir(dev)) {
            const std::string name = entry->d_name;
            if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0)
                continue;
            const std::string digits = name.substr(prefix.size());
            if (digits.find_first_not_of("0123456789") != std::string::npos)
                continue;
            found.emplace_back(std::strtol(digits.c_str(), nullptr, 10), name);
        }
        closedir(dev);
    }
    std::sort(found.begin(), found.end());
    std::vector<std::string> names;
    for (const auto &f : found)
        names.push_back(f.second);
    return names;
}

// The ports of the system's folders, in COM order: the ttyS nodes with a
// UART behind them (but not the console), then the ttyUSB and ttyACM nodes.
std::vector<std::string> systemPortDevices()
{
    const std::set<std::string> consoles = consoleTtys();
    std::vector<std::string> ports;
    for (const char *prefix : {"ttyS", "ttyUSB", "ttyACM"}) {
        for (const std::string &tty : numberedTtys(prefix)) {
            if (consoles.count(tty))
                continue;
            if (std::strcmp(prefix, "ttyS") == 0 && !hasUart(tty))
                continue;
            ports.push_back(systemPath("/dev/" + tty));
        }
    }
    return ports;
}

// The device behind port COMn, or an empty string when there is none.
std::string devicePath(int n)
{
    if (const char *folder = portsFolder())
        return std::string(folder) + "/COM" + std::to_string(n);
    const std::vector<std::string> ports = systemPortDevices();
    return n <= static_cast<int>(ports.size()) ? ports[n - 1] : std::string();
}

// The /dev/serial/by-id link that leads to the character device `node`, or
// an empty string.
std::string byIdLinkTo(dev_t node)
{
    const std::string folder = systemPath("/dev/serial/by-id");
    std::string found;
    if (DIR *dir = opendir(folder.c_str())) {
        while (dirent *entry = readdir(dir)) {
            if (entry->d_name[0] == '.')
                continue;
            const std::string path = folder + "/" + entry->d_name;
            struct stat target {};
            if (stat(path.c_str(), &target) == 0 && S_ISCHR(target.st_mode) && target.st_rdev == node) {
                found = path;
                break;
            }
        }
        closedir(dir);
    }
    return found;
}

// See PresentPort::permissions.
std::string permissionsOf(const std::string &path)
{
    struct stat node {};
    if (stat(path.c_str(), &node) != 0)
        return std::string();
    std::string text = std::to_string(node.st_uid) + ":" + std::to_string(node.st_gid) + ":"
                       + std::to_string(node.st_mode & 07777);
    if (S_ISCHR(node.st_mode) && !byIdLinkTo(node.st_rdev).empty())
        text += ":by-id";
    return text;
}

// The stable name udev gives the device `fd` is open on (its link in
// /dev/serial/by-id, which follows the adapter whatever number it gets), or
// an empty string when it has none.
std::string stableName(int fd)
{
    struct stat opened {};
    if (fstat(fd, &opened) != 0 || !S_ISCHR(opened.st_mode))
        return std::string();
    return byIdLinkTo(opened.st_rdev);
}

// Opens the device at `path` as a port: a tty, exclusively. -1 on failure.
int openDevice(const std::string &path)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    if (!isatty(fd)) {  // a plain file or folder is no port
        ::close(fd);
        return -1;
    }
    ioctl(fd, TIOCEXCL);  // no sharing, like an exclusive open on Windows
    // Marks the port as in use for checkPort: root may open an exclusive tty
    // anyway, and the exclusive flag outlives its holder while another
    // descriptor keeps the tty alive; the lock goes with the last descriptor.
    flock(fd, LOCK_EX | LOCK_NB);
    return fd;
}

// Handles are descriptors plus one: descriptor 0 must not read as kNoPort.
int fdOf(PortHandle port) { return static_cast<int>(port - 1); }
PortHandle handleOf(int fd) { return static_cast<PortHandle>(fd) + 1; }

speed_t speedFor(int baud)
{
    switch (baud) {
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 230400: return B230400;
    default: return B115200;
    }
}

}  // namespace

PortHandle openPort(const char *name, std::string *device)
{
    const int n = name ? portNumber(name) : 0;
    if (n == 0)
        return kInvalidPort;
    const std::string path = devicePath(n);
    if (path.empty())
        return kInvalidPort;
    const int fd = openDevice(path);
    if (fd < 0)
        return kInvalidPort;
    if (device) {
        // A ports folder names each port itself; otherwise COMn is only a
        // place in a list, and the device is what has to be found again.
        const std::string stable = portsFolder() ? std::string() : stableName(fd);
        *device = stable.empty() ? path : stable;
    }
    return handleOf(fd);
}

void configurePort(PortHandle port, int baud)
{
    termios tio {};
    if (tcgetattr(fdOf(port), &tio) != 0)
        return;
    cfmakeraw(&tio);  // no echo, no line editing, no CR/LF translation
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_cflag &= ~(CSIZE | CSTOPB | PARENB | CRTSCTS);
    tio.c_cflag |= CS8;
    tio.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK);
    // Reads never block: the reader waits with poll and takes what is waiting,
    // which stands in for the 50 ms / 300 ms read time-outs.
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    cfsetispeed(&tio, speedFor(baud));
    cfsetospeed(&tio, speedFor(baud));
    tcsetattr(fdOf(port), TCSANOW, &tio);
}

bool bytesWaiting(PortHandle port, int *count)
{
    int waiting = 0;
    if (ioctl(fdOf(port), FIONREAD, &waiting) != 0)
        return false;
    *count = waiting;
    return true;
}

WakeHandle createWake()
{
    const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    return fd < 0 ? kNoWake : handleOf(fd);
}

void signalWake(WakeHandle wake)
{
    const std::uint64_t one = 1;
    if (wake != kNoWake)
        (void)!::write(fdOf(wake), &one, sizeof one);
}

void destroyWake(WakeHandle wake)
{
    if (wake != kNoWake)
        ::close(fdOf(wake));
}

namespace {
// Resets the wake after a poll saw it signalled.
void consumeWake(WakeHandle wake)
{
    std::uint64_t count = 0;
    (void)!::read(fdOf(wake), &count, sizeof count);
}
}  // namespace

PortWait waitReadable(PortHandle port, WakeHandle wake, int timeoutMs)
{
    pollfd p[2] = {{fdOf(port), POLLIN, 0}, {wake != kNoWake ? fdOf(wake) : -1, POLLIN, 0}};
    int r;
    while ((r = poll(p, 2, timeoutMs < 0 ? -1 : timeoutMs)) < 0 && errno == EINTR) {
    }
    if (r <= 0)
        return PortWait::TimedOut;
    if (p[1].revents & POLLIN) {
        consumeWake(wake);
        return PortWait::Woken;
    }
    if (p[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
        int waiting = 0;
        if (bytesWaiting(port, &waiting) && waiting > 0)
            return PortWait::Readable;  // take what is left first
        return PortWait::Gone;
    }
    return PortWait::Readable;
}

bool waitWoken(WakeHandle wake, int timeoutMs)
{
    if (wake == kNoWake) {
        sleepMs(timeoutMs);
        return false;
    }
    pollfd p {fdOf(wake), POLLIN, 0};
    int r;
    while ((r = poll(&p, 1, timeoutMs < 0 ? -1 : timeoutMs)) < 0 && errno == EINTR) {
    }
    if (r <= 0)
        return false;
    consumeWake(wake);
    return true;
}

PortHandle reopenPort(PortHandle port, const std::string &device)
{
    const int fresh = openDevice(device);
    if (fresh < 0)
        return kInvalidPort;
    // Put the new device under the old descriptor, so that a write racing
    // with the swap never reaches a descriptor the process has since reused.
    if (dup2(fresh, fdOf(port)) < 0) {
        ::close(fresh);
        return kInvalidPort;
    }
    ::close(fresh);
    return port;
}

int readPort(PortHandle port, unsigned char *buffer, int max)
{
    const ssize_t n = ::read(fdOf(port), buffer, static_cast<size_t>(max));
    if (n < 0)
        return (errno == EAGAIN || errno == EINTR) ? 0 : -1;
    return static_cast<int>(n);
}

bool writeByte(PortHandle port, unsigned char byte, int *written)
{
    *written = 0;
    timespec start {};
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        const ssize_t n = ::write(fdOf(port), &byte, 1);
        if (n == 1) {
            *written = 1;
            return true;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        timespec now {};
        clock_gettime(CLOCK_MONOTONIC, &now);
        const long elapsed = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
        if (elapsed >= 1000)
            return false;  // the port does not drain: give up rather than hang
        pollfd p {fdOf(port), POLLOUT, 0};
        poll(&p, 1, static_cast<int>(1000 - elapsed));
    }
}

void closePort(PortHandle port)
{
    if (port != kNoPort && port != kInvalidPort)
        ::close(fdOf(port));
}

std::intptr_t nativePortHandle(PortHandle port) { return fdOf(port); }

// Listings and diagnostics: apart from the port in use, so the open above stays as it is.
PortCheck checkPort(const char *name)
{
    PortCheck check;
    const int n = name ? portNumber(name) : 0;
    if (n == 0)
        return check;
    const std::string path = devicePath(n);
    if (path.empty())
        return check;
    // The device itself, not the link to it that a ports folder holds.
    char resolvedPath[PATH_MAX];
    check.device = realpath(path.c_str(), resolvedPath) ? resolvedPath : path;
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        switch (errno) {
        case EACCES:
        case EPERM:
            check.access = PortAccess::Denied;
            break;
        case EBUSY:  // held with TIOCEXCL by someone else
            check.access = PortAccess::Busy;
            break;
        case ENOENT:
        case ENXIO:
        case ENODEV:
            check.access = PortAccess::Missing;
            break;
        default:
            check.access = PortAccess::Fails;
        }
        return check;
    }
    if (!isatty(fd))
        check.access = PortAccess::Fails;
    else if (flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK)
        check.access = PortAccess::Busy;  // locked by openPort in another process
    else
        check.access = PortAccess::Opens;
    ::close(fd);
    return check;
}

// A ports folder lists its COMn entries whose device exists (a link whose
// far end is gone is no port); the system's folders list their tty nodes.
std::vector<PresentPort> presentPorts()
{
    std::vector<PresentPort> present;
    const char *folder = portsFolder();
    if (!folder) {
        const std::vector<std::string> devices = systemPortDevices();
        for (std::size_t i = 0; i < devices.size(); ++i)
            present.push_back({"COM" + std::to_string(i + 1), devices[i], permissionsOf(devices[i])});
        return present;
    }
    std::vector<std::pair<int, std::string>> found;
    if (DIR *dir = opendir(folder)) {
        while (dirent *entry = readdir(dir)) {
            const int n = portNumber(entry->d_name);
            struct stat device {};
            const std::string path = std::string(folder) + "/" + entry->d_name;
            if (n > 0 && stat(path.c_str(), &device) == 0)
                found.emplace_back(n, path);
        }
        closedir(dir);
    }
    std::sort(found.begin(), found.end());
    for (const auto &port : found)
        present.push_back({"COM" + std::to_string(port.first), port.second, permissionsOf(port.second)});
    return present;
}

std::string portIdentity(const char *name)
{
    const int n = name ? portNumber(name) : 0;
    if (n == 0)
        return std::string();
    const std::string path = devicePath(n);
    struct stat node {};
    if (path.empty() || stat(path.c_str(), &node) != 0 || !S_ISCHR(node.st_mode))
        return std::string();
    const std::string link = byIdLinkTo(node.st_rdev);
    if (!link.empty())
        return link;
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) ? std::string(resolved) : path;
}

// Threads -------------------------------------------------------------------

namespace {
struct ThreadStart {
    ThreadEntry entry;
    void *arg;
    pthread_t thread;
};

void *threadMain(void *p)
{
    auto *start = static_cast<ThreadStart *>(p);
    // The highest priority an ordinary process may take; refused without privileges.
    setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), -10);
    start->entry(start->arg);
    return nullptr;
}
}  // namespace

ThreadHandle startThread(ThreadEntry entry, void *arg, unsigned *threadId)
{
    auto *start = new ThreadStart {entry, arg, {}};
    if (pthread_create(&start->thread, nullptr, threadMain, start) != 0) {
        delete start;
        return 0;
    }
    if (threadId)
        *threadId = static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(start) & 0xffffffffu);
    return reinterpret_cast<ThreadHandle>(start);
}

void joinThread(ThreadHandle thread)
{
    auto *start = reinterpret_cast<ThreadStart *>(thread);
    if (!start)
        return;
    pthread_join(start->thread, nullptr);
    delete start;
}

void sleepMs(int ms)
{
    timespec t {ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
}

}  // namespace platform

// Serial ports and the reader thread, as the link's device needs them.
// Plain C++ on purpose: the Windows backend builds with a bare Windows toolchain.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// An open port. kNoPort (0) means "no port"; kInvalidPort is what a failed
// open leaves behind. No open port ever has either value: on Linux the handle
// is the descriptor plus one, so that descriptor 0 (standard input closed) is
// a port like any other.
using PortHandle = std::intptr_t;
constexpr PortHandle kNoPort = 0;
constexpr PortHandle kInvalidPort = -1;

// Opens the port named like "COM3" for reading and writing, exclusively.
// Returns kInvalidPort when the port does not exist or cannot be opened.
// `device`, when given, receives what names the device itself, for
// reopenPort: where COM numbers are given out in order and move when a device
// goes away, a reopen by the COM name could reach another device.
PortHandle openPort(const char *name, std::string *device = nullptr);

// Sets the line to `baud`, 8 data bits, one stop bit, no parity, the read
// time-outs (50 ms between bytes, 300 ms in all) and a write time-out of one
// second. Failures are not reported.
void configurePort(PortHandle port, int baud);

// Number of received bytes waiting in the driver. False when the query fails.
bool bytesWaiting(PortHandle port, int *count);

// Wakes a thread waiting in waitReadable or waitWoken. A signal given while
// nobody waits is kept for the next wait.
using WakeHandle = std::intptr_t;
constexpr WakeHandle kNoWake = 0;
WakeHandle createWake();  // kNoWake when the system refuses
void signalWake(WakeHandle wake);
void destroyWake(WakeHandle wake);

enum class PortWait {
    Readable,  // bytes may be waiting
    Woken,     // the wake was signalled (and is now reset)
    TimedOut,  // nothing arrived within the time
    Gone,      // the device went away (a pulled adapter, a closed far end)
};

// Sleeps until received bytes wait, the device goes away, `wake` is
// signalled, or `timeoutMs` has passed (a negative time-out: no limit).
// Costs no wake-up while the line is silent.
PortWait waitReadable(PortHandle port, WakeHandle wake, int timeoutMs);

// Sleeps until `wake` is signalled (true, and reset) or `timeoutMs` has passed.
bool waitWoken(WakeHandle wake, int timeoutMs);

// Opens `device` (as openPort reported it) again after it went away. Returns
// the handle to use from now on: `port` itself where the system can put the
// new device in its place, otherwise a new handle (and `port` is still to be
// closed); kInvalidPort when the device is not back. A write racing with the
// reopen reaches the old device or the new one, never a stranger.
PortHandle reopenPort(PortHandle port, const std::string &device);

// Reads up to `max` bytes. Returns the number read (0 or more), or -1 on failure.
int readPort(PortHandle port, unsigned char *buffer, int max);

// Writes one byte. Returns false when the write call fails; *written gets the
// number of bytes the system reports written (0 or 1). A write that cannot
// complete within one second fails.
bool writeByte(PortHandle port, unsigned char byte, int *written);

void closePort(PortHandle port);

// The system's own handle of an open port (a descriptor on Linux, a Win32
// HANDLE on Windows), for tests that look at the driver's settings.
std::intptr_t nativePortHandle(PortHandle port);

// Threads -------------------------------------------------------------------

using ThreadHandle = std::intptr_t;  // 0 means "no thread"
using ThreadEntry = unsigned (*)(void *arg);

// Starts `entry(arg)` at once on a new thread with the default stack and raises
// it to the highest priority the system grants. Returns 0 when no thread started.
ThreadHandle startThread(ThreadEntry entry, void *arg, unsigned *threadId);

// Waits until the thread has ended and releases its handle.
void joinThread(ThreadHandle thread);

void sleepMs(int ms);

}  // namespace platform

namespace platform {

// Listings and diagnostics ----------------------------------------------------

enum class PortAccess {
    Opens,    // the port can be opened for use
    Busy,     // another program holds it for itself
    Denied,   // the user may not open it
    Fails,    // it exists but does not open as a port
    Missing,  // no device behind the name
};

struct PortCheck {
    PortAccess access = PortAccess::Missing;
    std::string device;  // Linux: the path behind the name; Windows: the name; empty when none
};

// A port the system has, named like "COM3", and what stands behind the name:
// on Linux the path of its device (in the ports folder, or /dev/ttyUSB0), on
// Windows the name itself.
struct PresentPort {
    std::string name;
    std::string device;
    // Who may open it: on Linux the owner, group and mode of its node and
    // whether a /dev/serial/by-id link leads to it; empty on Windows. A port
    // refused for lack of permission is worth trying again when this changes.
    std::string permissions;
};

// The ports the system has now, in the order of their numbers, found without
// opening any: each name is the one openPort opens that device by.
std::vector<PresentPort> presentPorts();

// Tries to open the port named like "COM3" and closes it again at once. Unlike
// openPort it tells why a port does not open, and it reports a port that some
// other program holds exclusively as busy even where the system would let this
// user open it anyway.
PortCheck checkPort(const char *name);

// What names the device behind the port `name` for as long as it stays
// plugged in, to tell later whether the same device is still behind the
// name: on Linux its /dev/serial/by-id link when one leads to it, else its
// node (a COM number there is only a place in a list, and moves when an
// adapter comes or goes); on Windows the name itself. Empty when no device is
// behind the name.
std::string portIdentity(const char *name);

}  // namespace platform

// Telling that a serial port may have appeared while the program runs, with
// no polling: on Linux the caller watches the ports' folders through the
// toolkit's file monitor (portFolders), on Windows the system's device
// notifications for the serial-port interface class call back
// (DeviceNotifications). Which of the ports then present are new, and so due
// a probe, is decided here for both systems alike (NewPorts).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "serialport.h"

namespace platform {

// The folders in which a new entry may be a new port: the ports folder
// VANTOR_PORTS when it is set, else /dev and /dev/serial/by-id (under
// VANTOR_DEVICE_ROOT when that is set), those of them that exist now. None
// on Windows, where ports are not files.
std::vector<std::string> portFolders();

// Calls `changed` on the thread that made it, from that thread's message loop,
// whenever the system tells of a serial port added. Nothing on Linux, where the
// folders above are watched instead.
class DeviceNotifications
{
public:
    explicit DeviceNotifications(std::function<void()> changed);
    ~DeviceNotifications();
    DeviceNotifications(const DeviceNotifications &) = delete;
    DeviceNotifications &operator=(const DeviceNotifications &) = delete;

    // False when the system would not deliver them (and on Linux).
    bool delivering() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl;
};

// Whether a device-change message (Windows' WM_DEVICECHANGE: its event, and
// for an arrival the device type in the header it points to) may tell of a
// port added. Removals and every other kind of device say nothing about new ports.
bool deviceChangeMayAddPort(std::uintptr_t event, std::uint32_t deviceType);

// The values of WM_DEVICECHANGE that deviceChangeMayAddPort reads, as the
// system defines them, for the tests that run on every system.
namespace devicechange {
constexpr std::uintptr_t kArrival = 0x8000;            // DBT_DEVICEARRIVAL
constexpr std::uintptr_t kRemoveComplete = 0x8004;     // DBT_DEVICEREMOVECOMPLETE
constexpr std::uintptr_t kNodesChanged = 0x0007;       // DBT_DEVNODES_CHANGED
constexpr std::uint32_t kTypePort = 3;                 // DBT_DEVTYP_PORT
constexpr std::uint32_t kTypeInterface = 5;            // DBT_DEVTYP_DEVICEINTERFACE
constexpr std::uint32_t kTypeVolume = 2;               // DBT_DEVTYP_VOLUME
}  // namespace devicechange

// Which ports are new. A port is known by its device, so a port whose COM
// number moved (Linux numbers ttyS, ttyUSB and ttyACM devices in a row) is
// still the same port. A port seen gone is forgotten: when it comes back it
// is new again (a display whose one probe came while its firmware was still
// starting gets another). Device numbers are not compared: a re-plugged
// adapter keeps its major and minor.
class NewPorts
{
public:
    // Every port in `present` becomes known: it is never due while it stays.
    void know(const std::vector<PresentPort> &present);
    void know(const PresentPort &port);
    // A port the user may not open: due again only once its permissions change.
    void refused(const PresentPort &port);
    // Forgets the ports that are not in `present` any more.
    void forgetGone(const std::vector<PresentPort> &present);
    // The ports of `present` that are not known, in its order.
    std::vector<PresentPort> due(const std::vector<PresentPort> &present) const;

private:
    std::set<std::string> knownDevices;
    std::map<std::string, std::string> refusedPermissions;  // device -> its permissions when refused
};

}  // namespace platform

// What both systems share of the port watch: which device changes count, and
// which ports are new.
#include "portwatch.h"

#include <iterator>

namespace platform {

bool deviceChangeMayAddPort(std::uintptr_t event, std::uint32_t deviceType)
{
    // Registered for the serial-port interface class, the window hears of
    // its interfaces; a window that gets broadcasts also hears of ports by name.
    return event == devicechange::kArrival
           && (deviceType == devicechange::kTypeInterface || deviceType == devicechange::kTypePort);
}

void NewPorts::know(const std::vector<PresentPort> &present)
{
    for (const PresentPort &port : present)
        know(port);
}

void NewPorts::know(const PresentPort &port)
{
    knownDevices.insert(port.device);
    refusedPermissions.erase(port.device);
}

void NewPorts::refused(const PresentPort &port)
{
    refusedPermissions[port.device] = port.permissions;
}

void NewPorts::forgetGone(const std::vector<PresentPort> &present)
{
    std::set<std::string> devices;
    for (const PresentPort &port : present)
        devices.insert(port.device);
    for (auto it = knownDevices.begin(); it != knownDevices.end();)
        it = devices.count(*it) ? std::next(it) : knownDevices.erase(it);
    for (auto it = refusedPermissions.begin(); it != refusedPermissions.end();)
        it = devices.count(it->first) ? std::next(it) : refusedPermissions.erase(it);
}

std::vector<PresentPort> NewPorts::due(const std::vector<PresentPort> &present) const
{
    std::vector<PresentPort> found;
    for (const PresentPort &port : present) {
        if (knownDevices.count(port.device))
            continue;
        const auto refusal = refusedPermissions.find(port.device);
        if (refusal != refusedPermissions.end() && refusal->second == port.permissions)
            continue;
        found.push_back(port);
    }
    return found;
}

}  // namespace platform

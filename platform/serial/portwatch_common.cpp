// What both systems share of the port watch: which device changes count, and
// which ports are new.
#include "portwatch.h"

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
}

std::vector<PresentPort> NewPorts::due(const std::vector<PresentPort> &present) const
{
    std::vector<PresentPort> found;
    for (const PresentPort &port : present) {
        if (!knownDevices.count(port.device))
            found.push_back(port);
    }
    return found;
}

}  // namespace platform

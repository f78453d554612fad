// Where serial devices are looked for on Linux, shared by the port search
// (serialport_posix.cpp) and the port watch (portwatch_posix.cpp), so that the
// watch looks at the folders the search opens from.
#pragma once

#include <string>

namespace platform {
namespace devicepaths {

// `path` below the system's root, or below the folder VANTOR_DEVICE_ROOT
// names, which stands in for it (with dev/, dev/serial/by-id/, sys/class/tty/
// and proc/consoles below it) so that tests can add and remove devices.
std::string systemPath(const std::string &path);

// The folder VANTOR_PORTS names, whose COMn entries are then the only ports;
// null when the variable is unset or empty.
const char *portsFolder();

}  // namespace devicepaths
}  // namespace platform

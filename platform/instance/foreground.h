// Bringing a window of another process to the front. Windows gives the
// foreground only to the process the user works with, or to one that process
// allows; any other window that asks only flashes in the taskbar. A program
// the user has just started may pass that right on: a second start passes it
// to the running instance it asks to show its window. X11 has no such rule.
#pragma once

#include <cstdint>

namespace platform {

// Lets the process `processId` bring a window to the front once. False when
// the system refuses (this process does not hold the right itself) or the id
// is 0; true where no such permission exists.
bool allowForeground(std::uint32_t processId);

}  // namespace platform

/*
 * Passes on the foreground right; id 0 returns false before Windows is asked.
 */
#include "foreground.h"

#include <windows.h>

namespace platform {

bool allowForeground(std::uint32_t processId)
{
    return processId != 0 && AllowSetForegroundWindow(processId);
}

}  // namespace platform

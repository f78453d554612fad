#include "foreground.h"

namespace platform {

// An X11 window may be raised and given the focus by the process that owns
// it; the window manager alone decides whether to let it.
bool allowForeground(std::uint32_t processId)
{
    return processId != 0;
}

}  // namespace platform

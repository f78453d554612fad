/*
 * Tests the effective user id, so set-user-ID root counts too.
 */
#include "elevation.h"

#include <unistd.h>

namespace platform {

bool processIsElevated()
{
    return geteuid() == 0;
}

}  // namespace platform

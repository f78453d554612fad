/*
 * Widens Windows' 16-bit identifier of the system locale, not the user's, to int.
 */
#include "systemlanguage.h"

#include <windows.h>

namespace platform {

int systemDefaultLangId()
{
    return GetSystemDefaultLangID();
}

}  // namespace platform

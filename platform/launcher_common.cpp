/*
 * Picks a program's start route from three flags the caller supplies, keeping no state between
 * calls.
 */
#include "launcher.h"

namespace platform {

StartChoice chooseStart(bool elevated, bool desktopShellAnswers, bool missingShellReported)
{
    StartChoice choice;
    if (!elevated)
        return choice;
    if (desktopShellAnswers) {
        choice.route = StartRoute::DesktopShell;
        return choice;
    }
    choice.route = StartRoute::DirectWithoutDesktopShell;
    // Asked for again on each such start until the caller passes true.
    choice.reportMissingShell = !missingShellReported;
    return choice;
}

}  // namespace platform

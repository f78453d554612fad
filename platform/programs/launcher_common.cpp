#include "launcher.h"

namespace platform {

const char *const kNoReasonGiven = "no reason given";

std::string systemFailure(long code, const std::string &text)
{
    return "error " + std::to_string(code) + " (" + text + ")";
}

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
    choice.reportMissingShell = !missingShellReported;
    return choice;
}

}  // namespace platform

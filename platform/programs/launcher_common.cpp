/*
 * Makes the launcher's decisions and words its failures without asking the system anything: the
 * rights, the shell's answer and the error codes arrive as arguments, and the text for a code
 * comes through a callback.
 */
#include "launcher.h"

namespace platform {

const char *const kNoReasonGiven = "no reason given";

std::string systemFailure(long code, const std::string &text)
{
    return "error " + std::to_string(code) + " (" + text + ")";
}

namespace {

// What the shell's own results mean; their numbers mean other things as the
// system's error codes.
struct ShellResult {
    long code;
    const char *text;
};
const ShellResult kShellResults[] = {
    {0, "the system is out of memory or resources"},
    {26, "a sharing violation occurred"},
    {27, "the file name association is incomplete or invalid"},
    {28, "the DDE transaction timed out"},
    {29, "the DDE transaction failed"},
    {30, "the DDE transaction could not be completed because other DDE transactions were being processed"},
    {31, "no program is associated with this type of file"},
    {32, "the specified DLL was not found"},
};

}  // namespace

// A `lastError` of 5 wins over any result. With 0, result 31 is found in the table and named as
// ShellExecuteW's, while result 2 is not there and becomes "error 2 (...)".
std::string directStartFailure(long result, long lastError, std::string (*systemText)(long code))
{
    if (lastError != 0)
        return systemFailure(lastError, systemText(lastError));
    for (const ShellResult &own : kShellResults) {
        if (own.code == result)
            return "ShellExecuteW result " + std::to_string(result) + " (" + own.text + ")";
    }
    return systemFailure(result, systemText(result));
}

// Keeps no state: the caller must remember that a missing shell was reported and pass that in next
// time.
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

#include "autostart.h"

namespace platform {
namespace {

std::string escapedForXml(const std::string &text)
{
    std::string escaped;
    for (const char c : text) {
        switch (c) {
        case '&': escaped += "&amp;"; break;
        case '<': escaped += "&lt;"; break;
        case '>': escaped += "&gt;"; break;
        case '"': escaped += "&quot;"; break;
        case '\'': escaped += "&apos;"; break;
        default: escaped += c;
        }
    }
    return escaped;
}

}  // namespace

const char *const kAutostartName = "Vantor Assistant";

// Why each setting is what it is:
// - the trigger has no user: it fires at every logon, and the principal's
//   group (Administrators, by its SID so that it holds on every language of
//   Windows) limits the task to the members, in their own session;
// - "HighestAvailable" gives an administrator the full token without a
//   prompt, as the program's manifest asks (a program that asks for
//   administrator rights cannot start from the Run keys or the Startup folder);
// - 15 s after logon the taskbar exists: a tray icon made before it never shows;
// - the default time limit (3 days) and the battery conditions would stop or
//   skip a program that is meant to run as long as the session;
// - a second start while one runs is ignored (the program refuses it anyway,
//   with a notice nobody is there to close);
// - priority 4 is a normal process: the default, 7, runs the program and what
//   it starts directly below normal.
std::string logonTaskDefinition(const std::string &command, const std::string &workingFolder)
{
    return "<Task version=\"1.2\" xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\">\n"
           "  <RegistrationInfo>\n"
           "    <Description>Starts Vantor Assistant in the notification area at logon.</Description>\n"
           "  </RegistrationInfo>\n"
           "  <Triggers>\n"
           "    <LogonTrigger>\n"
           "      <Enabled>true</Enabled>\n"
           "      <Delay>PT15S</Delay>\n"
           "    </LogonTrigger>\n"
           "  </Triggers>\n"
           "  <Principals>\n"
           "    <Principal id=\"Administrators\">\n"
           "      <GroupId>S-1-5-32-544</GroupId>\n"
           "      <RunLevel>HighestAvailable</RunLevel>\n"
           "    </Principal>\n"
           "  </Principals>\n"
           "  <Settings>\n"
           "    <MultipleInstancesPolicy>IgnoreNew</MultipleInstancesPolicy>\n"
           "    <DisallowStartIfOnBatteries>false</DisallowStartIfOnBatteries>\n"
           "    <StopIfGoingOnBatteries>false</StopIfGoingOnBatteries>\n"
           "    <ExecutionTimeLimit>PT0S</ExecutionTimeLimit>\n"
           "    <AllowStartOnDemand>true</AllowStartOnDemand>\n"
           "    <Enabled>true</Enabled>\n"
           "    <Priority>4</Priority>\n"
           "  </Settings>\n"
           "  <Actions Context=\"Administrators\">\n"
           "    <Exec>\n"
           "      <Command>" + escapedForXml(command) + "</Command>\n"
           "      <WorkingDirectory>" + escapedForXml(workingFolder) + "</WorkingDirectory>\n"
           "    </Exec>\n"
           "  </Actions>\n"
           "</Task>\n";
}

}  // namespace platform

/*
 * Answers questions about the ports, the display, autostart and the running instance on the
 * console, each with an exit status. isCommandLineMode looks only at the raw arguments, so it
 * needs no application object; runCommandLine then creates one, parses, refuses clashing modes and
 * hands over to one function per mode. Those functions print their result on standard output and
 * return the process's exit status: 0 for done, 1 for a negative or failed result, 2 for wrong
 * usage. The status mode instead passes on the code that the running instance sent, or 3 when none
 * is reached.
 */
#include "commandline.h"

#include <cstdio>
#include <cstring>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QTextStream>

#include "HMainWindows.h"
#include "instancechannel.h"
#include "instancekeys.h"
#include "link/opscom.h"
#include "messages/portscan.h"
#include "platform/autostart.h"
#include "platform/filelayout.h"
#include "platform/instancefolder.h"
#include "version.h"

namespace {

const char *const kProgramName = "Vantor Assistant";
// The folder the package installs the program into, fixed at build time.
const char *const kInstalledBinFolder = VANTOR_INSTALLED_BINDIR;
// %1 is the value asked for and %2 the reason it failed.
const char *const kAutostartFailedLine = "--autostart %1: %2";

const char *accessText(platform::PortAccess access)
{
    // There is no default, so a compiler can warn when an enumerator is added without a text; the
    // empty string below serves only values outside the enum.
    switch (access) {
    case platform::PortAccess::Opens: return "opens";
    case platform::PortAccess::Busy: return "busy (held by another program)";
    case platform::PortAccess::Denied: return "permission denied";
    case platform::PortAccess::Fails: return "does not open";
    case platform::PortAccess::Missing: return "missing";
    }
    return "";
}

int printPorts(QTextStream &out)
{
    const QVector<PortStatus> ports = listPorts();
    // Having no ports is a valid answer, not a failure: the status stays 0.
    if (ports.isEmpty())
        out << "No serial ports." << Qt::endl;
    // Tabs separate name, device and access, because the access text itself contains spaces.
    for (const PortStatus &port : ports)
        out << port.name << '\t' << port.device << '\t' << accessText(port.access) << Qt::endl;
    return 0;
}

int searchDisplay(QTextStream &out)
{
    OPSCOM link;
    const DisplaySearch search = findDisplay(&link, BusyPorts::Skip);
    // Busy ports are named before the outcome, so a reader can tell "none answered" from "some
    // were not tried".
    for (const QString &port : search.busy)
        out << port << ": busy (held by another program), not probed" << Qt::endl;
    if (search.port.isEmpty()) {
        out << "No display answered." << Qt::endl;
        return 1;
    }
    // The port is closed before the result is printed, so whoever reads the line does not find it
    // still held by this process.
    link.Close();
    out << "Display found on " << search.port << " (" << search.device << ")" << Qt::endl;
    return 0;
}

// A failure goes into the launcher log as well: the installer runs
// --autostart without a console, and its output may be lost.
void logAutostartFailure(const platform::FileLayout &layout, const QString &value, const QString &problem)
{
    QFile log(QString::fromStdString(layout.launcherLogFolder) + QStringLiteral("/ops_log.txt"));
    // A log that cannot be opened is passed over: the caller has already put the problem on stderr
    // and returns 1 either way.
    if (!log.open(QIODevice::WriteOnly | QIODevice::Append))
        return;
    // Both values go in through one arg() call, so a "%1" inside the problem text is not replaced
    // in turn. "off" and "access denied" give "--autostart off: access denied".
    QTextStream(&log) << QString::fromLatin1(kAutostartFailedLine).arg(value, problem) << '\n';
}

int switchAutostart(const QString &value)
{
    const bool query = value == QLatin1String("status");
    // The match is exact, so "On" is refused with 2 before the file layout is settled or autostart
    // is touched.
    if (!query && value != QLatin1String("on") && value != QLatin1String("off")) {
        std::fputs("--autostart takes on, off or status.\n", stderr);
        return 2;
    }
    const platform::FileLayout &layout = platform::settleFileLayout(
        QCoreApplication::applicationDirPath().toStdString(), kInstalledBinFolder);
    // The layout has to be settled first, as the description of the program to start is built from
    // it.
    const platform::AutostartProgram program = thisProgramAtLogin(&layout);
    const platform::AutostartState state = query
        ? platform::autostartState(program)
        : platform::setAutostart(program, value == QLatin1String("on"));
    // This covers a failed query and a failed change alike; standard output stays empty and the
    // reason goes to stderr.
    if (!state.known) {
        const QString problem = QString::fromStdString(state.problem);
        std::fprintf(stderr, "%s\n", qUtf8Printable(problem));
        if (!query)
            logAutostartFailure(layout, value, problem);
        return 1;
    }
    // A query exits 0 for "on" and "off" alike, so a script must read the word; a successful
    // change prints nothing.
    if (query)
        std::puts(state.on ? "on" : "off");
    return 0;
}

// One line from the running instance of this user: where the display is.
int askStatus(QTextStream &out)
{
    // No instance can run where the folder is refused; say why.
    const platform::InstanceFolder folder = platform::instanceFolder();
    // The refusal is only reported here; the request below still runs and decides the exit status.
    if (!folder.problem.empty())
        std::fprintf(stderr, "%s\n", qUtf8Printable(instanceFolderRefusal(folder)));
    const instancechannel::Reply reply = instancechannel::ask(instancechannel::kStatus);
    if (!reply.reached) {
        out << "not running" << Qt::endl;
        return instancechannel::NotRunning;
    }
    // The answer is "<code>", a tab and "<line>": "1\tno display" gives tab 1 and code 1, and
    // prints "no display". Without a tab, left(-1) returns the whole text, which could pass as a
    // number, so tab is checked as well.
    const int tab = reply.text.indexOf(QLatin1Char('\t'));
    bool numeric = false;
    const int code = reply.text.left(tab).toInt(&numeric);
    if (!reply.answered || tab < 0 || !numeric) {
        // It listens, so it runs; it may be searching for the display.
        out << "running, no answer" << Qt::endl;
        return instancechannel::NotConnected;
    }
    out << reply.text.mid(tab + 1) << Qt::endl;
    return code;
}

}  // namespace

bool isCommandLineMode(int argc, char *argv[])
{
    // Ours, and any other long option, go to the parser. Single-dash options
    // that are not ours belong to the toolkit (-platform, -style, ...) and
    // keep starting the program as usual.
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        // A bare "--" counts too; it selects no mode and ends at the help text.
        if (std::strncmp(arg, "--", 2) == 0)
            return true;
        // These are compared whole, so a cluster such as "-hv" does not count.
        for (const char *shortOption : {"-h", "-?", "-v"}) {
            if (std::strcmp(arg, shortOption) == 0)
                return true;
        }
    }
    return false;
}

int runCommandLine(int argc, char *argv[])
{
    // A QCoreApplication needs no desktop; it must exist before the parser and
    // applicationDirPath() are used.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QString::fromLatin1(kProgramName));
    // --version prints the name and this, as the window title shows them.
    QCoreApplication::setApplicationVersion(QString::fromLatin1(kVersionText).trimmed());

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Lists the PC's programs for the display and starts them when the display asks.\n"
        "Without options it starts in the notification area. The options below answer\n"
        "and exit, without a window and while another instance runs."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption listPortsOption(
        QStringLiteral("list-ports"),
        QStringLiteral("List every port COMn the program would try, the device behind it, and whether it opens."));
    const QCommandLineOption findDisplayOption(
        QStringLiteral("find-display"),
        QStringLiteral("Search the ports for the display as the program does at start; print the port that "
                       "answered and exit 0, or exit 1 when none did. Busy ports are not probed."));
    const QCommandLineOption autostartOption(
        QStringLiteral("autostart"),
        QStringLiteral("Start the program at every logon (on), no longer (off), or print whether it does "
                       "(status: on or off). Exit 0 when done, 1 with the reason when it could not be done."),
        QStringLiteral("on|off|status"));
    const QCommandLineOption statusOption(
        QStringLiteral("status"),
        QStringLiteral("Ask the running instance of this user where the display is and print one line: "
                       "exit 0 when connected, 1 when it runs without a display, 3 when none runs."));
    parser.addOption(listPortsOption);
    parser.addOption(findDisplayOption);
    parser.addOption(autostartOption);
    parser.addOption(statusOption);
    parser.process(app);  // --help, --version and unknown options end here

    QTextStream out(stdout);
    // Each mode given adds 1, so a sum above 1 means a clash. The status option is left out
    // because it has its own message below.
    const int modes = int(parser.isSet(listPortsOption)) + int(parser.isSet(findDisplayOption))
                    + int(parser.isSet(autostartOption));
    if (parser.isSet(statusOption)) {
        if (modes > 0) {
            std::fputs("--status goes alone.\n", stderr);
            return 2;
        }
        return askStatus(out);
    }
    if (modes > 1) {
        std::fputs("Choose one of --list-ports, --find-display and --autostart.\n", stderr);
        return 2;
    }
    if (parser.isSet(listPortsOption))
        return printPorts(out);
    if (parser.isSet(findDisplayOption))
        return searchDisplay(out);
    if (parser.isSet(autostartOption))
        return switchAutostart(parser.value(autostartOption));
    // showHelp() ends the process with status 2 and does not come back, so no return follows.
    parser.showHelp(2);  // arguments but no mode: say what there is
}

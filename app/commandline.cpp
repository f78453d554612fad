#include "commandline.h"

#include <cstdio>
#include <cstring>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTextStream>

#include "instancechannel.h"
#include "link/opscom.h"
#include "messages/portscan.h"
#include "version.h"

namespace {

const char *const kProgramName = "Vantor Assistant";

const char *accessText(platform::PortAccess access)
{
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
    if (ports.isEmpty())
        out << "No serial ports." << Qt::endl;
    for (const PortStatus &port : ports)
        out << port.name << '\t' << port.device << '\t' << accessText(port.access) << Qt::endl;
    return 0;
}

int searchDisplay(QTextStream &out)
{
    OPSCOM link;
    const DisplaySearch search = findDisplay(&link, BusyPorts::Skip);
    for (const QString &port : search.busy)
        out << port << ": busy (held by another program), not probed" << Qt::endl;
    if (search.port.isEmpty()) {
        out << "No display answered." << Qt::endl;
        return 1;
    }
    link.Close();
    out << "Display found on " << search.port << " (" << search.device << ")" << Qt::endl;
    return 0;
}

// One line from the running instance of this user: where the display is.
int askStatus(QTextStream &out)
{
    const instancechannel::Reply reply = instancechannel::ask(instancechannel::kStatus);
    if (!reply.reached) {
        out << "not running" << Qt::endl;
        return instancechannel::NotRunning;
    }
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
        if (std::strncmp(arg, "--", 2) == 0)
            return true;
        for (const char *shortOption : {"-h", "-?", "-v"}) {
            if (std::strcmp(arg, shortOption) == 0)
                return true;
        }
    }
    return false;
}

int runCommandLine(int argc, char *argv[])
{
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
    const QCommandLineOption statusOption(
        QStringLiteral("status"),
        QStringLiteral("Ask the running instance of this user where the display is and print one line: "
                       "exit 0 when connected, 1 when it runs without a display, 3 when none runs."));
    parser.addOption(listPortsOption);
    parser.addOption(findDisplayOption);
    parser.addOption(statusOption);
    parser.process(app);  // --help, --version and unknown options end here

    QTextStream out(stdout);
    if (parser.isSet(statusOption)) {
        if (parser.isSet(listPortsOption) || parser.isSet(findDisplayOption)) {
            std::fputs("--status goes alone.\n", stderr);
            return 2;
        }
        return askStatus(out);
    }
    if (parser.isSet(listPortsOption) && parser.isSet(findDisplayOption)) {
        std::fputs("Choose one of --list-ports and --find-display.\n", stderr);
        return 2;
    }
    if (parser.isSet(listPortsOption))
        return printPorts(out);
    if (parser.isSet(findDisplayOption))
        return searchDisplay(out);
    parser.showHelp(2);  // arguments but no mode: say what there is
}

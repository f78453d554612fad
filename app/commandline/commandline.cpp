#include "commandline.h"

#include <cstdio>
#include <cstring>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIODevice>
#include <QProcess>
#include <QStringList>
#include <QTextStream>

#include "app/channel/instancechannel.h"
#include "app/channel/instancekeys.h"
#include "link/opscom.h"
#include "messages/portscan.h"
#include "platform/autostart/autostart.h"
#include "platform/files/filelayout.h"
#include "platform/files/ownfile.h"
#include "platform/files/rawoutput.h"
#include "platform/instance/instancefolder.h"
#include "platform/instance/localchannel.h"
#include "platform/process/consoleoutput.h"
#include "app/status/statusfile.h"
#include "app/version/version.h"
#include "buildline.h"
#include "statusmetrics.h"

namespace {

// The answers reach the console in one encoding on both streams (see
// platform/process/consoleoutput.h); the texts are UTF-8 up to there.
void sayOut(const QString &text)
{
    platform::writeConsole(platform::Stream::Out, text.toStdString());
}

void sayErr(const QString &text)
{
    platform::writeConsole(platform::Stream::Err, text.toStdString());
}

// Standard output for a text stream, written through on every flush.
class ConsoleDevice : public QIODevice
{
public:
    explicit ConsoleDevice(platform::Stream stream) : stream(stream) { open(QIODevice::WriteOnly); }

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *data, qint64 length) override
    {
        platform::writeConsole(stream, std::string(data, static_cast<size_t>(length)));
        return length;
    }

private:
    platform::Stream stream;
};

const char *const kProgramName = "Vantor Assistant";
const char *const kAutostartFailedLine = "--autostart %1: %2";
const char *const kAutostartUsage = "--autostart takes on, off or status.\n";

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

// A failure goes into the launcher log as well: the installer runs
// --autostart without a console, and its output may be lost.
void logAutostartFailure(const platform::FileLayout &layout, const QString &value, const QString &problem)
{
    std::string refusal;
    std::FILE *file = platform::openOwnFile(layout.launcherLogFolder + "/ops_log.txt", true, &refusal);
    QFile log;
    if (!file || !log.open(file, QIODevice::WriteOnly | QIODevice::Append, QFileDevice::AutoCloseHandle)) {
        std::fprintf(stderr, "Launcher log dropped: %s\n", refusal.c_str());
        return;
    }
    QTextStream(&log) << QString::fromLatin1(kAutostartFailedLine).arg(value, problem) << '\n';
}

// The tray program: this executable, or the one beside the console companion.
QString trayProgram(const CommandLineHost &host)
{
    if (!host.trayProgramFileName)
        return QCoreApplication::applicationFilePath();
    return QDir(QCoreApplication::applicationDirPath()).filePath(QString::fromUtf8(host.trayProgramFileName));
}

const platform::FileLayout &settledLayout(const CommandLineHost &host)
{
    return platform::settleFileLayout(QCoreApplication::applicationDirPath().toStdString(),
                                      host.installedBinFolder);
}

int switchAutostart(const QString &value, const CommandLineHost &host)
{
    const bool query = value == QLatin1String("status");
    if (!query && value != QLatin1String("on") && value != QLatin1String("off")) {
        sayErr(QString::fromLatin1(kAutostartUsage));
        return kUsageError;
    }
    const platform::FileLayout &layout = settledLayout(host);
    const QString program = trayProgram(host);
    const platform::AutostartProgram atLogin {program.toStdString(), QFileInfo(program).path().toStdString(),
                                              layout.installed};
    const platform::AutostartState state = query
        ? platform::autostartState(atLogin)
        : platform::setAutostart(atLogin, value == QLatin1String("on"));
    if (!state.known) {
        const QString problem = QString::fromStdString(state.problem);
        sayErr(problem + QLatin1Char('\n'));
        // A refusal for want of elevation is said to whoever asked at a
        // prompt; the installer, which would need the log, runs elevated.
        if (state.needsElevation)
            return kNeedsElevation;
        if (!query)
            logAutostartFailure(layout, value, problem);
        return 1;
    }
    if (query) {
        sayOut(QString::fromLatin1(state.on ? "on\n" : "off\n"));
        // Off for a reason an integrator may not expect (the program gone, the task disabled).
        if (!state.on && !state.offReason.empty())
            sayErr(QString::fromStdString(state.offReason) + QLatin1Char('\n'));
    }
    return 0;
}

// What the status file says when no instance of this user answers: another
// account's instance (the file is the one beside the launcher log, which on
// Windows every account shares), or an instance that is gone.
int reportStatusFile(QTextStream &out, const platform::FileLayout &layout)
{
    const StatusReading reading = readStatusFile(QString::fromStdString(layout.launcherLogFolder));
    const StatusRecord &record = reading.record;
    switch (reading.freshness) {
    case StatusFreshness::Missing:
        break;
    case StatusFreshness::Current:
        out << record.line << Qt::endl;
        return record.code;
    case StatusFreshness::Unverified:
        sayErr(QStringLiteral("From the status file of process %1, which this user may not look at: whether it "
                              "still runs cannot be told.\n")
                   .arg(static_cast<long long>(record.pid)));
        out << record.line << Qt::endl;
        return record.code;
    case StatusFreshness::Untrusted:
        std::fprintf(stderr, "Status file not trusted: %s\n", qUtf8Printable(reading.problem));
        break;
    case StatusFreshness::Stale:
        out << QStringLiteral("not running (stale status file: process %1, which wrote \"%2\" at %3, has ended)")
                   .arg(record.pid)
                   .arg(record.line, record.changed.toUTC().toString(Qt::ISODate))
            << Qt::endl;
        return instancechannel::NotRunning;
    }
    out << "not running" << Qt::endl;
    return instancechannel::NotRunning;
}

// One line from the running instance of this user: where the display is.
int askStatus(QTextStream &out, const CommandLineHost &host)
{
    // No instance can run where the folder is refused; say why.
    const platform::InstanceFolder folder = platform::instanceFolder();
    if (!folder.problem.empty())
        sayErr(instanceFolderRefusal(folder) + QLatin1Char('\n'));
    const std::string channelProblem = platform::channelProblem(instancechannel::channelName());
    if (!channelProblem.empty())
        sayErr(instanceChannelRefusal(channelProblem) + QLatin1Char('\n'));
    const instancechannel::Reply reply = instancechannel::ask(instancechannel::kStatus);
    if (!reply.reached)
        return reportStatusFile(out, settledLayout(host));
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

// Has the running instance of this user act for a script and prints its
// outcome. Another account's instance is not reached, and its status file
// is no help here: that is "not running", as for --status.
int askInstanceToAct(QTextStream &out, const char *request)
{
    const platform::InstanceFolder folder = platform::instanceFolder();
    if (!folder.problem.empty())
        sayErr(instanceFolderRefusal(folder) + QLatin1Char('\n'));
    const instancechannel::OutcomeReply reply = instancechannel::askForOutcome(request);
    if (!reply.reached) {
        out << "not running" << Qt::endl;
        return instancechannel::NotRunning;
    }
    if (std::strcmp(request, instancechannel::kQuit) == 0 && reply.ended) {
        out << "ended" << Qt::endl;
        return 0;
    }
    const int tab = reply.text.indexOf(QLatin1Char('\t'));
    bool numeric = false;
    const int code = reply.text.left(tab).toInt(&numeric);
    if (!reply.answered || tab < 0 || !numeric) {
        if (reply.ended)
            out << "ended before its outcome" << Qt::endl;
        else if (reply.acknowledged)
            out << "running, no outcome in time" << Qt::endl;
        else
            out << "running, no answer" << Qt::endl;
        return instancechannel::NotConnected;
    }
    out << reply.text.mid(tab + 1) << Qt::endl;
    return code;
}

// --status as metrics: the line and exit status askStatus gives, and when that
// answer last changed, from the status file when it holds the same answer (the
// instance writes it at each change, before it answers with the new line).
// Exits 0 whenever the text is printed: a collector reads the state from it,
// and a caller that loses exit statuses (PowerShell's pipelines) loses nothing.
int printStatusMetrics(const CommandLineHost &host)
{
    statusmetrics::StatusAnswer answer;
    QString printed;
    {
        QTextStream lineOut(&printed);
        answer.code = askStatus(lineOut, host);
    }
    answer.line = printed.trimmed();
    if (answer.code != instancechannel::NotRunning) {
        const StatusReading reading = readStatusFile(QString::fromStdString(settledLayout(host).launcherLogFolder));
        const bool written = reading.freshness == StatusFreshness::Current
                          || reading.freshness == StatusFreshness::Unverified;
        if (written && reading.record.code == answer.code && reading.record.line == answer.line)
            answer.changed = reading.record.changed;
    }
    const QString text = statusmetrics::format(answer, QString::fromLatin1(kVersionText));
    return platform::writeRawStandardOutput(text.toStdString()) ? 0 : 1;
}

QStringList parserArguments(const QStringList &arguments);
int refuseCompanions(const QCommandLineParser &parser, const QCommandLineOption &helpOption,
                     const QCommandLineOption &versionOption);
int refuseSingleDashWords(int argc, char *argv[]);

// The parser's own answers, on the standard streams as its process() gives
// them (status 0, or 1 for an option it does not know), but never in a message
// box: on Windows process() shows one where there is no console window and no
// redirected handle, as for a script's command run without a window or an
// agent's run as the system account, where nobody can close it. -1 when the
// arguments ask for a mode.
int answerParser(QCommandLineParser &parser, const QCoreApplication &app, const QCommandLineOption &helpOption,
                 const QCommandLineOption &versionOption)
{
    if (!parser.parse(parserArguments(app.arguments()))) {
        sayErr(QCoreApplication::applicationName() + QStringLiteral(": ") + parser.errorText() + QLatin1Char('\n'));
        return 1;
    }
    if (const int refused = refuseCompanions(parser, helpOption, versionOption); refused >= 0)
        return refused;
    if (parser.isSet(versionOption)) {
        sayOut(QCoreApplication::applicationName() + QLatin1Char(' ') + QCoreApplication::applicationVersion()
               + QLatin1Char('\n') + buildLine() + QLatin1Char('\n'));
        return 0;
    }
    if (parser.isSet(helpOption) || parser.isSet(QStringLiteral("help-all"))) {
        sayOut(parser.helpText());
        return 0;
    }
    return -1;
}

// The toolkit's own single-dash options, which the tray program hands on to
// it: those followed by a value, and those that stand alone or carry their
// value after "=".
const char *const kToolkitOptionsWithValue[] = {
    "-platform", "-platformpluginpath", "-platformtheme", "-plugin", "-qwindowgeometry", "-geometry",
    "-qwindowtitle", "-title", "-qwindowicon", "-icon", "-session", "-style", "-stylesheet", "-display",
    "-name"};
const char *const kToolkitOptionsAlone[] = {"-reverse", "-nograb", "-dograb", "-widgetcount", "-sync",
                                            "-testability"};
const char *const kToolkitOptionPrefixes[] = {"-style=", "-stylesheet=", "-qmljsdebugger="};

bool isToolkitOption(const char *arg, bool *takesValue)
{
    *takesValue = false;
    for (const char *option : kToolkitOptionsWithValue) {
        if (std::strcmp(arg, option) == 0)
            return *takesValue = true;
    }
    for (const char *option : kToolkitOptionsAlone) {
        if (std::strcmp(arg, option) == 0)
            return true;
    }
    for (const char *prefix : kToolkitOptionPrefixes) {
        if (std::strncmp(arg, prefix, std::strlen(prefix)) == 0)
            return true;
    }
    return false;
}

// The program's arguments without the toolkit's own options and their
// values, which the parser does not know: "-style fusion --status" asks for
// the status.
QStringList parserArguments(const QStringList &arguments)
{
    QStringList kept;
    for (int i = 0; i < arguments.size(); ++i) {
        const QByteArray arg = arguments.at(i).toLocal8Bit();
        if (arg == "--") {
            kept += arguments.mid(i);
            break;
        }
        bool takesValue = false;
        if (i > 0 && arg.startsWith('-') && !arg.startsWith("--") && isToolkitOption(arg.constData(), &takesValue)) {
            if (takesValue)
                ++i;
            continue;
        }
        kept += arguments.at(i);
    }
    return kept;
}

// A word after a single dash that is not the toolkit's ("-status") is one
// unknown option, named as typed: the parser would split it into letters and
// name each of them. -1 when there is none.
int refuseSingleDashWords(int argc, char *argv[])
{
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        if (std::strcmp(arg, "--") == 0)
            break;
        bool takesValue = false;
        if (arg[0] != '-' || arg[1] == '-' || arg[1] == '\0' || arg[2] == '\0')
            continue;
        if (isToolkitOption(arg, &takesValue)) {
            if (takesValue)
                ++i;
            continue;
        }
        sayErr(QStringLiteral("%1: Unknown option '%2'.\n")
                   .arg(QCoreApplication::applicationName(), QString::fromLocal8Bit(arg)));
        return 1;
    }
    return -1;
}

// --help and --version answer alone: with another option or an argument the
// command line is a usage error, as two modes at once are. So is an argument
// after any option, which no option takes. -1 when the command line is whole.
int refuseCompanions(const QCommandLineParser &parser, const QCommandLineOption &helpOption,
                     const QCommandLineOption &versionOption)
{
    const QStringList options = parser.optionNames();
    const QStringList arguments = parser.positionalArguments();
    const bool answersAlone = parser.isSet(helpOption) || parser.isSet(versionOption)
                           || parser.isSet(QStringLiteral("help-all"));
    if (answersAlone && options.size() + arguments.size() > 1) {
        sayErr(QStringLiteral("--help and --version go alone.\n"));
        return kUsageError;
    }
    if (!options.isEmpty() && !arguments.isEmpty()) {
        sayErr(QStringLiteral("Unexpected argument '%1'.\n").arg(arguments.first()));
        return kUsageError;
    }
    return -1;
}

}  // namespace

bool isCommandLineMode(int argc, char *argv[])
{
    // Any long option, and any single-dash option that is not the toolkit's
    // own (-platform, -style, ...), goes to the parser: ours are answered,
    // the rest end as unknown options without starting the program.
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        if (arg[0] != '-' || arg[1] == '\0')
            continue;
        bool takesValue = false;
        if (arg[1] == '-' || !isToolkitOption(arg, &takesValue))
            return true;
        if (takesValue)
            ++i;
    }
    return false;
}

int runCommandLine(int argc, char *argv[], const CommandLineHost &host)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QString::fromLatin1(kProgramName));
    // --version prints the name and this, as the window title shows them.
    QCoreApplication::setApplicationVersion(QString::fromLatin1(kVersionText).trimmed());

    // The console companion without arguments does what the tray program
    // does without them: it starts it in the program's own folder, as the
    // Start Menu shortcut does (the caller's folder would get its first-run
    // marker and log.txt), and does not wait for it. The program asks for administrator rights on Windows, where the
    // toolkit then starts it through the elevation prompt. It does not keep
    // the caller's streams: a script that reads the companion's output would
    // wait for the program's end, and on Linux the program would be killed
    // by its first line once the caller stops reading.
    if (host.trayProgramFileName && argc <= 1) {
        QProcess tray;
        tray.setProgram(trayProgram(host));
        tray.setWorkingDirectory(QFileInfo(tray.program()).absolutePath());
        tray.setStandardInputFile(QProcess::nullDevice());
        tray.setStandardOutputFile(QProcess::nullDevice());
        tray.setStandardErrorFile(QProcess::nullDevice());
        if (tray.startDetached())
            return 0;
        sayErr(QDir::toNativeSeparators(tray.program()) + QStringLiteral(" could not be started.\n"));
        return 1;
    }

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Lists the PC's programs for the display and starts them when the display asks.\n"
        "Without options it starts in the notification area. The options below answer\n"
        "and exit, without a window and while another instance runs."));
    const QCommandLineOption helpOption = parser.addHelpOption();
    const QCommandLineOption versionOption = parser.addVersionOption();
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
                       "(status: on or off). Exit 0 when done, 1 with the reason when it could not be done, "
                       "4 when it needs an elevated prompt (Windows)."),
        QStringLiteral("on|off|status"));
    const QCommandLineOption statusOption(
        QStringLiteral("status"),
        QStringLiteral("Ask the running instance of this user where the display is and print one line: "
                       "exit 0 when connected, 1 when it runs without a display, 3 when none runs, 5 when a "
                       "port chosen by hand is open but not probed. Without "
                       "an instance of this user it reads the status file beside ops_log.txt (another "
                       "account's instance), which it reports as stale when its writer has ended."));
    // What a script has the running instance do, each with the request it makes.
    const struct InstanceRequest {
        QCommandLineOption option;
        const char *request;
    } instanceRequests[] = {
        {QCommandLineOption(QStringLiteral("search"),
                            QStringLiteral("Have the running instance of this user search for the display, as "
                                           "Search for the display does, and wait for the outcome: exit 0 with the "
                                           "port found, 1 when no display answered, 3 when none runs.")),
         instancechannel::kSearch},
        {QCommandLineOption(QStringLiteral("send"),
                            QStringLiteral("Have the running instance of this user send the programs selected in "
                                           "its list to the display and save them, as OK does, without a window or "
                                           "a notice: exit 0 when sent, 1 when there is no display or nothing is "
                                           "selected, 3 when none runs.")),
         instancechannel::kSend},
        {QCommandLineOption(QStringLiteral("quit"),
                            QStringLiteral("End the running instance of this user, as Exit does (after a send "
                                           "under way), and wait until it has ended: exit 0, or 3 when none runs.")),
         instancechannel::kQuit},
    };
    QStringList metricNames;
    for (const statusmetrics::Metric &metric : statusmetrics::kMetrics)
        metricNames << QLatin1String(metric.name);
    const QCommandLineOption metricsOption(
        QStringLiteral("metrics"),
        QStringLiteral("With --status: print its answer as metrics in the Prometheus text format (%1) and exit 0.")
            .arg(metricNames.join(QStringLiteral(", "))));
    parser.addOption(listPortsOption);
    parser.addOption(findDisplayOption);
    parser.addOption(autostartOption);
    parser.addOption(statusOption);
    for (const InstanceRequest &request : instanceRequests)
        parser.addOption(request.option);
    parser.addOption(metricsOption);
    // The parser would end a missing value with 1; it is a usage error like a wrong one.
    if (argc > 1 && std::strcmp(argv[argc - 1], "--autostart") == 0) {
        sayErr(QString::fromLatin1(kAutostartUsage));
        return kUsageError;
    }
    if (const int refused = refuseSingleDashWords(argc, argv); refused >= 0)
        return refused;
    // --help, --version and unknown options end here.
    if (const int ended = answerParser(parser, app, helpOption, versionOption); ended >= 0)
        return ended;

    ConsoleDevice console(platform::Stream::Out);
    QTextStream out(&console);
    out.setCodec("UTF-8");
    int modes = int(parser.isSet(listPortsOption)) + int(parser.isSet(findDisplayOption))
              + int(parser.isSet(autostartOption));
    // Each request to the instance goes alone, as --status does.
    for (const InstanceRequest &request : instanceRequests) {
        if (!parser.isSet(request.option))
            continue;
        if (modes > 0 || parser.isSet(statusOption)) {
            sayErr(QStringLiteral("--%1 goes alone.\n").arg(QLatin1String(request.request)));
            return kUsageError;
        }
        ++modes;
    }
    if (parser.isSet(statusOption)) {
        if (modes > 0) {
            sayErr(QStringLiteral("--status goes alone.\n"));
            return kUsageError;
        }
        return parser.isSet(metricsOption) ? printStatusMetrics(host) : askStatus(out, host);
    }
    if (parser.isSet(metricsOption)) {
        sayErr(QStringLiteral("--metrics goes with --status.\n"));
        return kUsageError;
    }
    if (modes > 1) {
        sayErr(QStringLiteral("Choose one of --list-ports, --find-display and --autostart.\n"));
        return kUsageError;
    }
    for (const InstanceRequest &request : instanceRequests) {
        if (parser.isSet(request.option))
            return askInstanceToAct(out, request.request);
    }
    if (parser.isSet(listPortsOption))
        return printPorts(out);
    if (parser.isSet(findDisplayOption))
        return searchDisplay(out);
    if (parser.isSet(autostartOption))
        return switchAutostart(parser.value(autostartOption), host);
    // Arguments but no mode: say what there is.
    sayOut(parser.helpText());
    return kUsageError;
}

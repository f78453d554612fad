// The command line for integrators, run as the real program and as its
// console companion against the display simulator on a private ports folder.
// Every run has no display at all (no DISPLAY, no WAYLAND_DISPLAY, no platform
// plugin named), so a mode that built a window, or even a GUI application,
// would fail. Some cases run while an instance of the program holds the port:
// the modes take no single-instance guard, and they leave a held port alone.
// The running instance's status file is read here as another account would,
// by a process that is not the instance.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/fixtures/programsandbox.h"
#include "tests/fixtures/settingsfile.h"
#include "tests/fixtures/simprocess.h"
#include "tests/fixtures/testfiles.h"

namespace {

const char *const kDeniedLine = "permission denied on %1: add the user to the dialout group";

struct Run {
    int exitCode = -1;
    QString out;
    QString err;
};

// Runs the built program (or `program`) with `arguments` on the ports folder
// `ports`, in `workDir`, optionally as the unprivileged user `nobody` (through
// setpriv), with `environment` ("NAME=value") added. `instanceRoot` is where it
// looks for the instance folder, as the instances the sandbox starts do.
Run runProgram(const QStringList &arguments, const QString &ports, const QString &workDir,
               bool asNobody = false, const QString &instanceRoot = QString(),
               const QString &program = QStringLiteral(PROGRAM_PATH), const QStringList &environment = {})
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "LC_ALL", "LC_MESSAGES"})
        env.remove(QLatin1String(name));
    env.insert(QStringLiteral("LANG"), QStringLiteral("C"));
    env.insert(QStringLiteral("VANTOR_PORTS"), ports);
    if (!instanceRoot.isEmpty())
        env.insert(QLatin1String(platform::kInstanceRootVariable), instanceRoot);
    for (const QString &setting : environment)
        env.insert(setting.section(QLatin1Char('='), 0, 0), setting.section(QLatin1Char('='), 1));
    QProcess p;
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(workDir);
    if (asNobody) {
        p.start(QStringLiteral("setpriv"),
                QStringList{"--reuid=65534", "--regid=65534", "--clear-groups", program} + arguments);
    } else {
        p.start(program, arguments);
    }
    Run run;
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished(5000);
        return run;
    }
    run.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    run.out = QString::fromLocal8Bit(p.readAllStandardOutput());
    run.err = QString::fromLocal8Bit(p.readAllStandardError());
    return run;
}

QString deviceOf(const QString &link)
{
    return QFileInfo(link).canonicalFilePath();
}

// The status file's "key=value" lines, read as any other process reads them.
QMap<QString, QString> readKeys(const QString &path)
{
    QMap<QString, QString> keys;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return keys;
    for (const QString &line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        keys.insert(line.section(QLatin1Char('='), 0, 0), line.section(QLatin1Char('='), 1));
    return keys;
}

// A process's start time as the integrator's guide reads it in a shell: the
// boot's id, then field 22 of /proc/<pid>/stat.
QString startTimeOf(qint64 pid)
{
    QFile boot(QStringLiteral("/proc/sys/kernel/random/boot_id"));
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!boot.open(QIODevice::ReadOnly) || !stat.open(QIODevice::ReadOnly))
        return QString();
    const QString fields = QString::fromLatin1(stat.readAll());
    const QStringList afterName = fields.mid(fields.lastIndexOf(QLatin1Char(')')) + 2).split(QLatin1Char(' '));
    return QString::fromLatin1(boot.readAll()).trimmed() + QLatin1Char('/') + afterName.value(22 - 3);
}

// What the cases set up on the ports folder.
enum class Ports {
    None,            // an empty folder
    DisplayOnCom3,   // a simulator that answers
    SilentCom3,      // a simulator that never answers
    SilentThenCom5,  // a silent COM3, an answering COM5
    NotAPort,        // COM2 a plain file, COM4 a link to nothing, the display on COM3
};

// Whether an instance of the program holds the display's port.
enum class Instance {
    None,
    Running,
    Ended,    // it held the port and was killed; the simulator kept the line
    Stopped,  // it runs but is stopped (SIGSTOP), as a hung one would be
};

// The programs in the instance's list, and the selection setting.ini holds
// for them, as a roll-out pre-seeds it.
enum class Selection {
    None,       // the programs, none selected
    PreSeeded,  // [AppName] names two of them
    SixNames,   // [AppName] names six: a send that lasts longer than the acknowledgement's 2 s
};

// The two executables that run the command line.
enum class Executable {
    Program,    // the tray program
    Companion,  // its console companion
};

}  // namespace

Q_DECLARE_METATYPE(Ports)
Q_DECLARE_METATYPE(Instance)
Q_DECLARE_METATYPE(Executable)
Q_DECLARE_METATYPE(Selection)

class TestCommandLine : public QObject
{
    Q_OBJECT

private:
    ProgramSandbox *box = nullptr;
    std::vector<std::unique_ptr<SimProcess>> sims;

    QString ports() const { return box->filePath(QStringLiteral("ports")); }
    QProcess *instanceProcess = nullptr;
    qint64 instancePid = 0;  // kept after the instance has ended

    // Both executables are copied into the sandbox's bin/, so that the
    // status file beside them is the sandbox instance's.
    QString companionPath() const { return box->filePath(QStringLiteral("bin/vantor-assistant-console")); }
    QString statusFilePath() const { return box->filePath(QStringLiteral("bin/ops_status.txt")); }
    Run runIn(Executable executable, const QStringList &arguments, const QStringList &environment = {})
    {
        return runProgram(arguments, ports(), work(), false, box->instanceRoot(),
                          executable == Executable::Program ? box->programPath() : companionPath(), environment);
    }
    Run status() { return runIn(Executable::Program, {"--status"}); }
    QString work() const { return box->workDir(QStringLiteral("cli")); }

    SimProcess *startSim(const QString &port, const QStringList &options = {})
    {
        sims.push_back(std::make_unique<SimProcess>(ports() + "/" + port, options + QStringList{"--no-stdin"}));
        if (!sims.back()->waitReady())
            return nullptr;
        return sims.back().get();
    }

    bool setUp(Ports setup)
    {
        switch (setup) {
        case Ports::None:
            return true;
        case Ports::DisplayOnCom3:
            return startSim(QStringLiteral("COM3"));
        case Ports::SilentCom3:
            return startSim(QStringLiteral("COM3"), {"--no-answer"});
        case Ports::SilentThenCom5:
            return startSim(QStringLiteral("COM3"), {"--no-answer"}) && startSim(QStringLiteral("COM5"));
        case Ports::NotAPort: {
            QFile file(ports() + "/COM2");
            if (!file.open(QIODevice::WriteOnly))
                return false;
            file.close();
            return QFile::link(QStringLiteral("/nonexistent-vantor-device"), ports() + "/COM4")
                && startSim(QStringLiteral("COM3"));
        }
        }
        return false;
    }

    // Starts an instance of the program on the ports folder and waits until it
    // has searched the ports; the display is then held by it. An instance that
    // is to have ended is then killed outright.
    bool startInstance(Instance instance = Instance::Running)
    {
        if (instance == Instance::None)
            return true;
        QProcess *p = box->start(QStringLiteral("instance"));
        instanceProcess = p;
        if (!waitReady(p))
            return false;
        instancePid = p->processId();
        if (instance == Instance::Ended) {
            p->kill();
            return p->waitForFinished(5000);
        }
        if (instance == Instance::Stopped)
            return ::kill(pid_t(instancePid), SIGSTOP) == 0;
        return true;
    }

    // The menu holds Alpha, Beta and Gamma; pre-seeded, [AppName] selects
    // Alpha and Gamma.
    bool seed(Selection selection)
    {
        QStringList names {"Alpha", "Beta", "Gamma"};
        if (selection == Selection::SixNames)
            names << "Delta" << "Epsilon" << "Zeta";
        for (const QString &name : names) {
            if (!writeDesktopEntry(box->menuDir() + "/" + name + ".desktop", name))
                return false;
        }
        if (selection == Selection::PreSeeded)
            writeSettingsGroup(QStringLiteral("AppName"), {{"app0", "Alpha"}, {"app1", "Gamma"}}, box->settingsPath());
        if (selection == Selection::SixNames)
            writeSettingsGroup(QStringLiteral("AppName"),
                               {{"app0", "Alpha"}, {"app1", "Beta"}, {"app2", "Gamma"}, {"app3", "Delta"},
                                {"app4", "Epsilon"}, {"app5", "Zeta"}},
                               box->settingsPath());
        return true;
    }

    // The texts COM3's simulator has received that are not the probe.
    QStringList textsReceived() const
    {
        QStringList texts;
        for (const QJsonObject &event : sims.front()->events(QStringLiteral("received"))) {
            const QString text = event.value(QStringLiteral("text")).toString();
            if (text.startsWith(QLatin1Char('#')))
                texts << text;
        }
        return texts;
    }

    // Whether the process has ended (a zombie has), as its parent has yet to learn.
    static bool hasEnded(qint64 pid)
    {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            return true;
        const QByteArray fields = stat.readAll();
        return fields.mid(fields.lastIndexOf(')') + 2, 1) == "Z";
    }

private slots:
    void init()
    {
        box = new ProgramSandbox(QStringLiteral(PROGRAM_PATH), QStringLiteral(PLUGIN_DIR));
        QVERIFY(box->ok());
        QVERIFY(QFile::copy(QStringLiteral(COMPANION_PATH), companionPath()));
        QVERIFY(QDir().mkpath(work()));
    }

    void cleanup()
    {
        delete box;  // the instance first, while the simulators still run
        box = nullptr;
        sims.clear();
    }

    void helpAndVersionAnswerWithoutADisplay_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("expected");  // a pattern the output (both streams) must match

        // The version text, then the commit the build was made from.
        QTest::newRow("--version") << QStringList{"--version"} << 0
                                   << QStringLiteral("^Vantor Assistant v3\\.0\\.2\\.20160104\\ncommit [^\\n]+\\n$");
        QTest::newRow("-v") << QStringList{"-v"} << 0
                            << QStringLiteral("^Vantor Assistant v3\\.0\\.2\\.20160104\\ncommit [^\\n]+\\n$");
        QTest::newRow("--help") << QStringList{"--help"} << 0
                                << QStringLiteral("Usage: .*vantor-assistant \\[options\\][\\s\\S]*--list-ports"
                                                  "[\\s\\S]*--find-display[\\s\\S]*--status");
        QTest::newRow("unknown option") << QStringList{"--frobnicate"} << 1
                                        << QStringLiteral("Unknown option 'frobnicate'");
        // A single dash that is not the toolkit's own option ends the same way,
        // also after one of the toolkit's.
        QTest::newRow("unknown single-dash letter") << QStringList{"-x"} << 1
                                                    << QStringLiteral("Unknown option 'x'");
        // A word after one dash is one option, named as typed, not a row of letters.
        QTest::newRow("unknown single-dash word") << QStringList{"-status"} << 1
                                                  << QStringLiteral("^Vantor Assistant: Unknown option '-status'\\.\\n$");
        QTest::newRow("unknown single-dash word after the toolkit's")
            << QStringList{"-style", "fusion", "-status"} << 1
            << QStringLiteral("^Vantor Assistant: Unknown option '-status'\\.\\n$");
        QTest::newRow("compacted letters") << QStringList{"-hv"} << 1 << QStringLiteral("Unknown option '-hv'\\.");
        // The toolkit's options are left to the toolkit; ours are answered.
        QTest::newRow("the toolkit's option before --version") << QStringList{"-style", "fusion", "--version"} << 0
                                                               << QStringLiteral("^Vantor Assistant v3\\.");
        QTest::newRow("--autostart without a value") << QStringList{"--autostart"} << 2
                                                     << QStringLiteral("^--autostart takes on, off or status\\.\\n$");
        QTest::newRow("both modes at once") << QStringList{"--list-ports", "--find-display"} << 2
                                            << QStringLiteral("Choose one of --list-ports, --find-display and --autostart");
        QTest::newRow("--status with another mode") << QStringList{"--status", "--list-ports"} << 2
                                                    << QStringLiteral("--status goes alone");
    }

    // Also while an instance runs: the modes take no single-instance guard.
    void helpAndVersionAnswerWithoutADisplay()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QString, expected);
        QVERIFY(setUp(Ports::DisplayOnCom3));
        QVERIFY(startInstance());

        const Run run = runProgram(arguments, ports(), work());
        QCOMPARE(run.exitCode, exitCode);
        QVERIFY2(QRegularExpression(expected).match(run.out + run.err).hasMatch(),
                 qPrintable(run.out + run.err));
        // No files of the program appear where it ran.
        QCOMPARE(QDir(work()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    }

    // --version's second line names the commit of the source tree the build
    // was made from, as git reports it now, with its commit date; a tree
    // without .git gives "unknown". Both executables were built from it.
    void versionNamesTheCommitTheBuildWasMadeFrom()
    {
        QString expected = QStringLiteral("commit unknown");
        if (QFileInfo::exists(QStringLiteral(SOURCE_DIR) + QStringLiteral("/.git"))) {
            QProcess git;
            git.start(QStringLiteral("git"), {"-C", QStringLiteral(SOURCE_DIR), "log", "-1", "--format=commit %H (%cI)"});
            QVERIFY(git.waitForFinished(10000));
            QCOMPARE(git.exitCode(), 0);
            expected = QString::fromUtf8(git.readAllStandardOutput()).trimmed();
            QVERIFY2(QRegularExpression(QStringLiteral("^commit [0-9a-f]{40} \\(\\d{4}-\\d\\d-\\d\\dT[^)]+\\)$"))
                         .match(expected).hasMatch(),
                     qPrintable(expected));
        }
        QVERIFY(setUp(Ports::None));
        for (Executable executable : {Executable::Program, Executable::Companion}) {
            const Run run = runIn(executable, {"--version"});
            QCOMPARE(run.exitCode, 0);
            const QStringList lines = run.out.split(QLatin1Char('\n'));
            QCOMPARE(lines.size(), 3);  // two lines, each ended
            QCOMPARE(lines.at(0), QStringLiteral("Vantor Assistant v3.0.2.20160104"));
            QCOMPARE(lines.at(1), expected);
        }
    }

    // The manual page's EXIT STATUS table, line by line, for the program and
    // its console companion alike: one library answers for both. The status 4
    // (an elevated prompt is needed) is Windows' alone; the Wine test has it.
    void exitStatusTable_data()
    {
        QTest::addColumn<Executable>("executable");
        QTest::addColumn<Ports>("setup");
        QTest::addColumn<Instance>("instance");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("environment");  // "%c": a private config folder, "%f": a plain file
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("expected");  // a pattern the output (both streams) must match

        struct Row {
            const char *name;
            Ports setup;
            Instance instance;
            QStringList arguments;
            QStringList environment;
            int exitCode;
            const char *expected;
        };
        const QStringList config {"XDG_CONFIG_HOME=%c"};
        const Row rows[] = {
            {"--help", Ports::None, Instance::None, {"--help"}, {}, 0, "Usage: .*\\[options\\]"},
            {"-h", Ports::None, Instance::None, {"-h"}, {}, 0, "Usage: .*\\[options\\]"},
            {"--version", Ports::None, Instance::None, {"--version"}, {}, 0, "^Vantor Assistant v3\\.0\\.2\\."},
            {"-v", Ports::None, Instance::None, {"-v"}, {}, 0, "^Vantor Assistant v3\\.0\\.2\\."},
            {"--list-ports", Ports::DisplayOnCom3, Instance::None, {"--list-ports"}, {}, 0, "^COM3\\t.*\\topens\\n$"},
            {"--find-display, a display answered", Ports::DisplayOnCom3, Instance::None, {"--find-display"}, {}, 0,
             "^Display found on COM3 "},
            {"--find-display, none answered", Ports::SilentCom3, Instance::None, {"--find-display"}, {}, 1,
             "^No display answered\\.\\n$"},
            {"--autostart on, done", Ports::None, Instance::None, {"--autostart", "on"}, config, 0, "^$"},
            {"--autostart off, not done", Ports::None, Instance::None, {"--autostart", "off"},
             {"XDG_CONFIG_HOME=%f"}, 1, "."},
            // Off, and why on one line of standard error. The system's folders
            // are private too: the package test may install the package meanwhile.
            {"--autostart status", Ports::None, Instance::None, {"--autostart", "status"},
             {"XDG_CONFIG_HOME=%c", "XDG_CONFIG_DIRS=%c/system"}, 0, "^off\\nno autostart entry [^\\n]+\\n$"},
            {"--status, connected", Ports::DisplayOnCom3, Instance::Running, {"--status"}, {}, 0,
             "^COM3 connected \\("},
            {"--status, running without a display", Ports::None, Instance::Running, {"--status"}, {}, 1,
             "^no display\\n$"},
            {"--status, none runs", Ports::None, Instance::None, {"--status"}, {}, 3, "^not running\\n$"},
            {"--status, the instance was killed", Ports::DisplayOnCom3, Instance::Ended, {"--status"}, {}, 3,
             "^not running \\(stale status file: "},
            {"an unknown option", Ports::None, Instance::None, {"--frobnicate"}, {}, 1,
             "Unknown option 'frobnicate'"},
            {"two options at once", Ports::None, Instance::None, {"--list-ports", "--find-display"}, {}, 2,
             "Choose one of"},
            {"a wrong --autostart value", Ports::None, Instance::None, {"--autostart", "maybe"}, {}, 2,
             "--autostart takes on, off or status"},
            {"--status with another option", Ports::None, Instance::None, {"--status", "--list-ports"}, {}, 2,
             "--status goes alone"},
            {"--search with --status", Ports::None, Instance::None, {"--search", "--status"}, {}, 2,
             "--search goes alone"},
            {"--send with --quit", Ports::None, Instance::None, {"--send", "--quit"}, {}, 2, "--quit goes alone"},
            {"--quit with another option", Ports::None, Instance::None, {"--list-ports", "--quit"}, {}, 2,
             "--quit goes alone"},
            {"-- alone", Ports::None, Instance::None, {"--"}, {}, 2, "Usage: "},
            {"--status --metrics, none runs", Ports::None, Instance::None, {"--status", "--metrics"}, {}, 0,
             "\\nvantor_status_code 3\\n"},
            {"--metrics without --status", Ports::None, Instance::None, {"--metrics"}, {}, 2,
             "^--metrics goes with --status\\.\\n$"},
            {"--status --metrics with another option", Ports::None, Instance::None,
             {"--status", "--metrics", "--find-display"}, {}, 2, "--status goes alone"},
            // --help and --version answer alone; with anything else the line is a usage error.
            {"an argument before --help", Ports::None, Instance::None, {"foo", "--help"}, {}, 2,
             "^--help and --version go alone\\.\\n$"},
            {"--help with --status", Ports::None, Instance::None, {"--help", "--status"}, {}, 2,
             "^--help and --version go alone\\.\\n$"},
            {"--version with an argument", Ports::None, Instance::None, {"--version", "foo"}, {}, 2,
             "^--help and --version go alone\\.\\n$"},
            {"-h with -v", Ports::None, Instance::None, {"-h", "-v"}, {}, 2, "^--help and --version go alone"},
            // No option takes an argument after it.
            {"an argument after --list-ports", Ports::None, Instance::None, {"--list-ports", "foo"}, {}, 2,
             "^Unexpected argument 'foo'\\.\\n$"},
            {"an argument after --autostart's value", Ports::None, Instance::None, {"--autostart", "on", "off"},
             config, 2, "^Unexpected argument 'off'\\.\\n$"},
            {"an argument before --status", Ports::None, Instance::None, {"foo", "--status"}, {}, 2,
             "^Unexpected argument 'foo'\\.\\n$"},
            {"an unknown single-dash word", Ports::None, Instance::None, {"-status"}, {}, 1,
             "Unknown option '-status'\\."},
        };
        for (const Row &row : rows) {
            for (Executable executable : {Executable::Program, Executable::Companion}) {
                const char *who = executable == Executable::Program ? "program" : "companion";
                QTest::newRow(qPrintable(QStringLiteral("%1: %2").arg(who, row.name)))
                    << executable << row.setup << row.instance << row.arguments << row.environment << row.exitCode
                    << QString::fromUtf8(row.expected);
            }
        }
    }

    void exitStatusTable()
    {
        QFETCH(Executable, executable);
        QFETCH(Ports, setup);
        QFETCH(Instance, instance);
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, environment);
        QFETCH(int, exitCode);
        QFETCH(QString, expected);
        QVERIFY(setUp(setup));
        QVERIFY(startInstance(instance));
        const QString plainFile = box->filePath(QStringLiteral("not-a-folder"));
        QFile(plainFile).open(QIODevice::WriteOnly);
        environment.replaceInStrings(QStringLiteral("%c"), box->filePath(QStringLiteral("config")))
            .replaceInStrings(QStringLiteral("%f"), plainFile);

        const Run run = runIn(executable, arguments, environment);
        QVERIFY2(QRegularExpression(expected).match(run.out + run.err).hasMatch(), qPrintable(run.out + run.err));
        QCOMPARE(run.exitCode, exitCode);
    }

    // What a script has the running instance do: --search, --send and --quit,
    // by the program and by its companion, with an instance, with none, and
    // with one that is stopped, each within its time: the acknowledgement
    // within 2 s, then a search within 10 s, a send of n names within
    // (n + 1) x 0.5 s + 5 s, an end within 10 s.
    void instanceActsForAScript_data()
    {
        QTest::addColumn<Executable>("executable");
        QTest::addColumn<QString>("request");
        QTest::addColumn<Ports>("setup");
        QTest::addColumn<Instance>("instance");
        QTest::addColumn<Selection>("selection");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("line");    // "%3" stands for the device of COM3
        QTest::addColumn<int>("outcomeMs");  // the outcome's time after the acknowledgement
        QTest::addColumn<QStringList>("sent");  // the texts the display receives

        struct Row {
            const char *name;
            const char *request;
            Ports setup;
            Instance instance;
            Selection selection;
            int exitCode;
            const char *line;
            int outcomeMs;
            QStringList sent;
        };
        const int sendOfTwo = 3 * 500 + 5000;
        const Row rows[] = {
            {"--search finds the display", "--search", Ports::DisplayOnCom3, Instance::Running, Selection::None, 0,
             "Display found on COM3 (%3)", 10000, {}},
            {"--search, none answers", "--search", Ports::SilentCom3, Instance::Running, Selection::None, 1,
             "No display answered.", 10000, {}},
            {"--search, no instance", "--search", Ports::DisplayOnCom3, Instance::None, Selection::None, 3,
             "not running", 0, {}},
            {"--search, a stopped instance", "--search", Ports::DisplayOnCom3, Instance::Stopped, Selection::None, 1,
             "running, no answer", 0, {}},
            {"--send sends the pre-seeded selection", "--send", Ports::DisplayOnCom3, Instance::Running,
             Selection::PreSeeded, 0, "Sent 2 programs to COM3.", sendOfTwo, {"#clear", "#Alpha", "#Gamma"}},
            // Acknowledged before the send begins, not after its 3.5 s.
            {"--send of six names", "--send", Ports::DisplayOnCom3, Instance::Running, Selection::SixNames, 0,
             "Sent 6 programs to COM3.", 7 * 500 + 5000,
             {"#clear", "#Alpha", "#Beta", "#Delta", "#Epsilon", "#Gamma", "#Zeta"}},  // in the list's order
            {"--send, nothing selected", "--send", Ports::DisplayOnCom3, Instance::Running, Selection::None, 1,
             "No program selected: nothing sent.", 5500, {}},
            {"--send, no display", "--send", Ports::SilentCom3, Instance::Running, Selection::PreSeeded, 1,
             "No display: nothing sent.", sendOfTwo, {}},
            {"--send, no instance", "--send", Ports::DisplayOnCom3, Instance::None, Selection::PreSeeded, 3,
             "not running", 0, {}},
            {"--send, a stopped instance", "--send", Ports::DisplayOnCom3, Instance::Stopped, Selection::PreSeeded, 1,
             "running, no answer", 0, {}},
            {"--quit ends the instance", "--quit", Ports::DisplayOnCom3, Instance::Running, Selection::None, 0,
             "ended", 10000, {}},
            {"--quit, no instance", "--quit", Ports::None, Instance::None, Selection::None, 3, "not running", 0, {}},
            {"--quit, a stopped instance", "--quit", Ports::DisplayOnCom3, Instance::Stopped, Selection::None, 1,
             "running, no answer", 0, {}},
        };
        for (const Row &row : rows) {
            for (Executable executable : {Executable::Program, Executable::Companion}) {
                // The companion runs the same code: it is held to the rows with an instance.
                if (executable == Executable::Companion && row.instance != Instance::Running)
                    continue;
                const char *who = executable == Executable::Program ? "program" : "companion";
                QTest::newRow(qPrintable(QStringLiteral("%1: %2").arg(who, row.name)))
                    << executable << QString::fromLatin1(row.request) << row.setup << row.instance << row.selection
                    << row.exitCode << QString::fromUtf8(row.line) << row.outcomeMs << row.sent;
            }
        }
    }

    void instanceActsForAScript()
    {
        QFETCH(Executable, executable);
        QFETCH(QString, request);
        QFETCH(Ports, setup);
        QFETCH(Instance, instance);
        QFETCH(Selection, selection);
        QFETCH(int, exitCode);
        QFETCH(QString, line);
        QFETCH(int, outcomeMs);
        QFETCH(QStringList, sent);
        QVERIFY(seed(selection));
        QVERIFY(setUp(setup));
        QVERIFY(startInstance(instance));
        const auto resume = qScopeGuard([&] {
            if (instance == Instance::Stopped)
                ::kill(pid_t(instancePid), SIGCONT);
        });
        const QString savedBefore = readKeys(box->settingsPath()).value(QStringLiteral("app0"));
        const int probesBefore = sims.empty() ? 0 : sims.front()->events(QStringLiteral("received")).size();

        QElapsedTimer clock;
        clock.start();
        const Run run = runIn(executable, {request});
        const qint64 took = clock.elapsed();
        const bool ended = instance == Instance::Running && hasEnded(instancePid);
        qInfo().noquote() << request << "returned after" << took << "ms";

        line.replace(QLatin1String("%3"), deviceOf(ports() + "/COM3"));
        QCOMPARE(run.out, line + "\n");
        QCOMPARE(run.exitCode, exitCode);
        // The acknowledgement's 2 s, the outcome's time, and a second for
        // starting the command line on a loaded machine.
        QVERIFY2(took < 2000 + outcomeMs + 1000, qPrintable(QString::number(took)));
        if (instance == Instance::Stopped)
            QVERIFY2(took >= 1900, qPrintable(QString::number(took)));

        if (request == QLatin1String("--quit")) {
            // Ended by the time the command returned, and as Exit ends it.
            QCOMPARE(ended, exitCode == 0);
            if (exitCode == 0) {
                QVERIFY(instanceProcess->waitForFinished(5000));
                QCOMPARE(instanceProcess->exitStatus(), QProcess::NormalExit);
                QCOMPARE(instanceProcess->exitCode(), 0);
            }
            return;
        }
        if (instance != Instance::Running)
            return;
        QVERIFY(!ended);
        if (request == QLatin1String("--search"))
            QCOMPARE(sims.front()->events(QStringLiteral("received")).size() - probesBefore, 1);  // one probe
        QTest::qWait(300);  // the simulator writes its events a moment after the bytes arrive
        QCOMPARE(textsReceived(), sent);
        // The window is left as it was: the running instance still answers as before.
        QCOMPARE(status().exitCode, setup == Ports::DisplayOnCom3 ? 0 : 1);
        if (!sent.isEmpty())
            QCOMPARE(savedValue(QStringLiteral("AppName/app0"), box->settingsPath()), QStringLiteral("Alpha"));
        else
            QCOMPARE(readKeys(box->settingsPath()).value(QStringLiteral("app0")), savedBefore);
    }

    // A send that has started is finished when its caller leaves at once:
    // every name reaches the display and the selection is saved; the
    // instance goes on answering.
    void aSendIsFinishedWhenItsCallerLeaves()
    {
        QVERIFY(seed(Selection::PreSeeded));
        QVERIFY(setUp(Ports::DisplayOnCom3));
        QVERIFY(startInstance());
        QFile::remove(box->settingsPath());  // the selection is in the list now; the send saves it again

        QProcess caller;
        caller.setProcessEnvironment(box->environment(QStringLiteral("caller")));
        caller.start(box->programPath(), {"--send"});
        QVERIFY(caller.waitForStarted(kStartTimeoutMs));
        QTRY_VERIFY_WITH_TIMEOUT(textsReceived().contains(QStringLiteral("#clear")), 5000);
        caller.kill();
        QVERIFY(caller.waitForFinished(5000));

        QTRY_COMPARE_WITH_TIMEOUT(textsReceived(), (QStringList{"#clear", "#Alpha", "#Gamma"}), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(savedValue(QStringLiteral("AppName/app1"), box->settingsPath()),
                                  QStringLiteral("Gamma"), 5000);
        QCOMPARE(status().exitCode, 0);
    }

    // --quit during a send: the send is finished first, and the command
    // returns only once the process has ended after it.
    void quitWaitsForASendUnderWayAndForTheEnd()
    {
        QVERIFY(seed(Selection::PreSeeded));
        QVERIFY(setUp(Ports::DisplayOnCom3));
        QVERIFY(startInstance());
        QProcess sender;
        sender.setProcessEnvironment(box->environment(QStringLiteral("sender")));
        sender.start(box->programPath(), {"--send"});
        QTRY_VERIFY_WITH_TIMEOUT(textsReceived().contains(QStringLiteral("#clear")), 10000);

        const Run run = runIn(Executable::Program, {"--quit"});
        const bool ended = hasEnded(instancePid);
        QCOMPARE(run.out, QStringLiteral("ended\n"));
        QCOMPARE(run.exitCode, 0);
        QVERIFY(ended);
        QCOMPARE(textsReceived(), (QStringList{"#clear", "#Alpha", "#Gamma"}));
        QVERIFY(sender.waitForFinished(5000));
        QCOMPARE(sender.readAllStandardOutput(), QByteArray("Sent 2 programs to COM3.\n"));
        QCOMPARE(savedValue(QStringLiteral("AppName/app1"), box->settingsPath()), QStringLiteral("Gamma"));
    }

    // The companion switches the start at logon of the tray program beside
    // it, not its own: the entry starts the program.
    void companionSwitchesTheTrayProgramAtLogin()
    {
        const QString config = box->filePath(QStringLiteral("config"));
        const Run on = runIn(Executable::Companion, {"--autostart", "on"}, {"XDG_CONFIG_HOME=" + config});
        QCOMPARE(on.exitCode, 0);
        QFile entry(config + QStringLiteral("/autostart/vantor-assistant.desktop"));
        QVERIFY(entry.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(entry.readAll());
        QVERIFY2(text.contains(QRegularExpression(QStringLiteral("\\nExec=\"?%1\"?\\n")
                                                      .arg(QRegularExpression::escape(box->programPath())))),
                 qPrintable(text));
        QCOMPARE(runIn(Executable::Program, {"--autostart", "status"}, {"XDG_CONFIG_HOME=" + config}).out,
                 QStringLiteral("on\n"));
    }

    // Without arguments the companion starts the tray program beside it, as
    // the program itself would start, and does not wait for it. Run from
    // another folder, it starts the program in the program's own folder, as
    // the Start Menu shortcut does: the program's files land there, none in
    // the caller's folder.
    void companionWithoutArgumentsStartsTheProgram()
    {
        QVERIFY(setUp(Ports::DisplayOnCom3));
        QProcess companion;
        companion.setProcessEnvironment(box->environment(QStringLiteral("companion")));
        companion.setWorkingDirectory(work());
        companion.start(companionPath(), QStringList());
        QVERIFY(companion.waitForFinished(kStartTimeoutMs));
        QCOMPARE(companion.exitCode(), 0);
        // The program is no child of this test: it is found through its
        // status file, and ended by its id however the test ends.
        QTRY_VERIFY_WITH_TIMEOUT(readKeys(statusFilePath()).value("pid").toLongLong() > 0, kStartTimeoutMs);
        struct EndedByItsId {
            qint64 pid;
            ~EndedByItsId() { ::kill(pid_t(pid), SIGKILL); }
        } program {readKeys(statusFilePath()).value("pid").toLongLong()};
        QTRY_VERIFY_WITH_TIMEOUT(readKeys(statusFilePath()).value("line").startsWith("COM3 connected"),
                                 kStartTimeoutMs);
        QCOMPARE(status().exitCode, 0);
        QVERIFY(QFileInfo::exists(box->filePath(QStringLiteral("bin/log.txt"))));
        QCOMPARE(QDir(work()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    }

    // The toolkit's own single-dash options still start the tray program, a
    // value that looks like an option ("-x" as a window title) included.
    void toolkitOptionsStartTheProgram()
    {
        const QStringList arguments {"-platform", "offscreen", "-reverse", "-style=fusion", "-qwindowtitle", "-x"};
        QVERIFY(waitReady(box->start(QStringLiteral("toolkit"), QStringLiteral("C"), QString(), QString(), arguments)));
    }

    void listPorts_data()
    {
        QTest::addColumn<Ports>("setup");
        QTest::addColumn<Instance>("instance");
        QTest::addColumn<QStringList>("lines");  // "%3" and "%5" stand for the devices of COM3 and COM5

        QTest::newRow("no ports") << Ports::None << Instance::None << QStringList{"No serial ports."};
        QTest::newRow("display on COM3") << Ports::DisplayOnCom3 << Instance::None << QStringList{"COM3\t%3\topens"};
        QTest::newRow("two ports") << Ports::SilentThenCom5 << Instance::None
                                   << QStringList{"COM3\t%3\topens", "COM5\t%5\topens"};
        QTest::newRow("a plain file is listed, a dangling link is not")
            << Ports::NotAPort << Instance::None
            << QStringList{"COM2\t%2\tdoes not open", "COM3\t%3\topens"};
        QTest::newRow("held by a running instance")
            << Ports::DisplayOnCom3 << Instance::Running << QStringList{"COM3\t%3\tbusy (held by another program)"};
        QTest::newRow("held by an instance that was killed")
            << Ports::DisplayOnCom3 << Instance::Ended << QStringList{"COM3\t%3\topens"};
    }

    void listPorts()
    {
        QFETCH(Ports, setup);
        QFETCH(Instance, instance);
        QFETCH(QStringList, lines);
        QVERIFY(setUp(setup));
        QVERIFY(startInstance(instance));

        const Run run = runProgram({"--list-ports"}, ports(), work());
        QCOMPARE(run.exitCode, 0);
        QString expected;
        for (QString line : lines) {
            line.replace(QLatin1String("%3"), deviceOf(ports() + "/COM3"))
                .replace(QLatin1String("%5"), deviceOf(ports() + "/COM5"))
                .replace(QLatin1String("%2"), deviceOf(ports() + "/COM2"));
            expected += line + "\n";
        }
        QCOMPARE(run.out, expected);
    }

    void findDisplay_data()
    {
        QTest::addColumn<Ports>("setup");
        QTest::addColumn<Instance>("instance");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<int>("probesOnCom3");  // probe frames COM3's simulator receives from this run

        QTest::newRow("display on COM3") << Ports::DisplayOnCom3 << Instance::None << 0
                                         << QStringList{"Display found on COM3 (%3)"} << 1;
        QTest::newRow("no ports") << Ports::None << Instance::None << 1 << QStringList{"No display answered."} << 0;
        QTest::newRow("a silent port") << Ports::SilentCom3 << Instance::None << 1
                                       << QStringList{"No display answered."} << 1;
        QTest::newRow("a silent port, then the display") << Ports::SilentThenCom5 << Instance::None << 0
                                                         << QStringList{"Display found on COM5 (%5)"} << 1;
        QTest::newRow("ports that are no ports are passed over")
            << Ports::NotAPort << Instance::None << 0 << QStringList{"Display found on COM3 (%3)"} << 1;
        QTest::newRow("held by a running instance: busy, not probed")
            << Ports::DisplayOnCom3 << Instance::Running << 1
            << QStringList{"COM3: busy (held by another program), not probed", "No display answered."} << 0;
        QTest::newRow("held by an instance that was killed: probed")
            << Ports::DisplayOnCom3 << Instance::Ended << 0 << QStringList{"Display found on COM3 (%3)"} << 1;
    }

    void findDisplay()
    {
        QFETCH(Ports, setup);
        QFETCH(Instance, instance);
        QFETCH(int, exitCode);
        QFETCH(QStringList, lines);
        QFETCH(int, probesOnCom3);
        QVERIFY(setUp(setup));
        QVERIFY(startInstance(instance));
        const int probesBefore = sims.empty() ? 0 : sims.front()->events(QStringLiteral("received")).size();

        const Run run = runProgram({"--find-display"}, ports(), work());
        QCOMPARE(run.exitCode, exitCode);
        QString expected;
        for (QString line : lines) {
            line.replace(QLatin1String("%3"), deviceOf(ports() + "/COM3"))
                .replace(QLatin1String("%5"), deviceOf(ports() + "/COM5"));
            expected += line + "\n";
        }
        QCOMPARE(run.out, expected);
        if (!sims.empty()) {
            QTest::qWait(300);  // the simulator writes its events a moment after the bytes arrive
            QCOMPARE(sims.front()->events(QStringLiteral("received")).size() - probesBefore, probesOnCom3);
        }
        QCOMPARE(QDir(work()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    }

    // A user outside the group that owns the serial devices: the search says
    // why, once for the whole search though every port was refused, on the
    // program's output and in the link log; the listing names each refusal.
    // Run as the user nobody, since root opens every device regardless of its
    // permissions.
    void statusInEveryState_data()
    {
        QTest::addColumn<Ports>("setup");
        QTest::addColumn<Instance>("instance");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("line");  // "%3" stands for the device of COM3

        QTest::newRow("connected") << Ports::DisplayOnCom3 << Instance::Running << 0
                                   << QStringLiteral("COM3 connected (%3)");
        QTest::newRow("no port") << Ports::None << Instance::Running << 1 << QStringLiteral("no display");
        QTest::newRow("a silent port") << Ports::SilentCom3 << Instance::Running << 1 << QStringLiteral("no display");
        QTest::newRow("no instance") << Ports::DisplayOnCom3 << Instance::None << 3 << QStringLiteral("not running");
        // Its status file stays behind ("%p" its process, "%t" the time it wrote).
        QTest::newRow("an instance that was killed")
            << Ports::DisplayOnCom3 << Instance::Ended << 3
            << QStringLiteral("not running (stale status file: process %p, which wrote \"COM3 connected (%3)\" at "
                              "%t, has ended)");
    }

    void statusInEveryState()
    {
        QFETCH(Ports, setup);
        QFETCH(Instance, instance);
        QFETCH(int, exitCode);
        QFETCH(QString, line);
        QVERIFY(setUp(setup));
        QVERIFY(startInstance(instance));

        const Run run = status();
        const QDateTime written =
            QDateTime::fromString(readKeys(statusFilePath()).value(QStringLiteral("changed")), Qt::ISODateWithMs);
        line.replace(QLatin1String("%3"), deviceOf(ports() + "/COM3"))
            .replace(QLatin1String("%p"), QString::number(instancePid))
            .replace(QLatin1String("%t"), written.toString(Qt::ISODate));
        QCOMPARE(run.out, line + "\n");
        QCOMPARE(run.exitCode, exitCode);
        QCOMPARE(QDir(work()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    }

    // The display goes away and comes back under the running instance: the
    // answer follows the link's own reports, and so does the status file,
    // read here by a process that is not the instance. The file says who
    // wrote it (the instance's id and start time, as the guide reads them in
    // a shell), and is not touched while the link rests.
    void statusFollowsTheLink()
    {
        QVERIFY(setUp(Ports::DisplayOnCom3));
        QVERIFY(startInstance());
        const QString connected = QStringLiteral("COM3 connected (%1)").arg(deviceOf(ports() + "/COM3"));
        QCOMPARE(status().out, connected + "\n");
        const QMap<QString, QString> found = readKeys(statusFilePath());
        QCOMPARE(found.value("line"), connected);
        QCOMPARE(found.value("code"), QStringLiteral("0"));
        QCOMPARE(found.value("pid"), QString::number(instancePid));
        QCOMPARE(found.value("started"), startTimeOf(instancePid));
        const QDateTime foundAt = QDateTime::fromString(found.value("changed"), Qt::ISODateWithMs);
        QVERIFY2(foundAt.isValid() && foundAt.timeSpec() == Qt::UTC, qPrintable(found.value("changed")));
        QVERIFY(qAbs(foundAt.secsTo(QDateTime::currentDateTimeUtc())) < 120);

        // At rest: answered twice more, and nothing written meanwhile.
        const QDateTime modified = QFileInfo(statusFilePath()).lastModified();
        QTest::qWait(2000);
        QCOMPARE(status().exitCode, 0);
        QCOMPARE(QFileInfo(statusFilePath()).lastModified(), modified);
        QCOMPARE(readKeys(statusFilePath()), found);

        sims.clear();
        QTRY_COMPARE_WITH_TIMEOUT(readKeys(statusFilePath()).value("line"), QStringLiteral("COM3 lost, waiting"),
                                  10000);
        const QMap<QString, QString> lost = readKeys(statusFilePath());
        QCOMPARE(lost.value("code"), QStringLiteral("1"));
        QVERIFY(QDateTime::fromString(lost.value("changed"), Qt::ISODateWithMs) > foundAt);
        const Run whileLost = status();
        QCOMPARE(whileLost.out, QStringLiteral("COM3 lost, waiting\n"));
        QCOMPARE(whileLost.exitCode, 1);

        QVERIFY(startSim(QStringLiteral("COM3")));
        const QString back = QStringLiteral("COM3 connected (%1)").arg(deviceOf(ports() + "/COM3"));
        QTRY_COMPARE_WITH_TIMEOUT(readKeys(statusFilePath()).value("line"), back, 10000);
        const QMap<QString, QString> again = readKeys(statusFilePath());
        QCOMPARE(again.value("code"), QStringLiteral("0"));
        QCOMPARE(again.value("pid"), QString::number(instancePid));
        QVERIFY(QDateTime::fromString(again.value("changed"), Qt::ISODateWithMs)
                > QDateTime::fromString(lost.value("changed"), Qt::ISODateWithMs));
        const Run whenBack = status();
        QCOMPARE(whenBack.out, back + "\n");
        QCOMPARE(whenBack.exitCode, 0);
    }

    void statusFromTheFileWithoutAnInstance_data()
    {
        QTest::addColumn<QString>("pid");      // "self": this test's process; "ended": one that has ended
        QTest::addColumn<QString>("started");  // "self": this test's start time; otherwise as written
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("line");

        const QString stale = QStringLiteral("not running (stale status file: process %1, which wrote "
                                             "\"COM7 connected\" at 2025-01-31T08:15:02Z, has ended)");
        QTest::newRow("its writer runs: another account's instance")
            << "self" << "self" << 0 << QStringLiteral("COM7 connected");
        QTest::newRow("its writer's id names a process that started later")
            << "self" << "%b/1" << 3 << stale;
        QTest::newRow("its writer's id and start, but from another boot")
            << "self" << "00000000-0000-0000-0000-000000000000/%t" << 3 << stale;
        QTest::newRow("its writer has ended") << "ended" << "%b/1" << 3 << stale;
        QTest::newRow("not a status file") << "" << "" << 3 << QStringLiteral("not running");
    }

    // No instance of this user answers (another account's, on Windows, or one
    // that was killed): --status reads the file and tells whether its writer,
    // named by process id and start time, still runs. The files are made here.
    void statusFromTheFileWithoutAnInstance()
    {
        QFETCH(QString, pid);
        QFETCH(QString, started);
        QFETCH(int, exitCode);
        QFETCH(QString, line);
        qint64 writer = QCoreApplication::applicationPid();
        if (pid == QLatin1String("ended")) {
            QProcess ended;
            ended.start(QStringLiteral("sleep"), {"0.2"});
            QVERIFY(ended.waitForStarted(10000));
            writer = ended.processId();
            QVERIFY(ended.waitForFinished(10000));
            QVERIFY(startTimeOf(writer).isEmpty());
        }
        const QString own = startTimeOf(QCoreApplication::applicationPid());
        if (started == QLatin1String("self"))
            started = own;
        started.replace(QLatin1String("%b"), own.section(QLatin1Char('/'), 0, 0))
            .replace(QLatin1String("%t"), own.section(QLatin1Char('/'), 1));
        QFile file(statusFilePath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        if (pid.isEmpty()) {
            file.write("line=COM7 connected\ncode=0\n");
        } else {
            file.write(QStringLiteral("line=COM7 connected\ncode=0\nchanged=2025-01-31T08:15:02.120Z\npid=%1\n"
                                      "started=%2\n")
                           .arg(writer)
                           .arg(started)
                           .toUtf8());
        }
        file.close();

        const Run run = status();
        QCOMPARE(run.out, (line.contains(QLatin1String("%1")) ? line.arg(writer) : line) + "\n");
        QCOMPARE(run.exitCode, exitCode);
    }

    void metricsFollowStatus_data()
    {
        QTest::addColumn<Ports>("setup");
        QTest::addColumn<Instance>("instance");
        QTest::addColumn<QString>("file");  // a status file written here ("%p": this process, "%s": its start)
        QTest::addColumn<QString>("up");
        QTest::addColumn<QString>("connected");
        QTest::addColumn<QString>("port");
        QTest::addColumn<bool>("changed");  // a change time, the status file's

        const QString fileOf = QStringLiteral("line=%1\ncode=0\nchanged=2025-01-31T08:15:02.120Z\npid=%p\nstarted=%s\n");
        QTest::newRow("connected") << Ports::DisplayOnCom3 << Instance::Running << "" << "1" << "1" << "COM3" << true;
        QTest::newRow("running without a display") << Ports::None << Instance::Running << "" << "1" << "0" << "" << true;
        QTest::newRow("none runs") << Ports::DisplayOnCom3 << Instance::None << "" << "0" << "0" << "" << false;
        QTest::newRow("the instance was killed")
            << Ports::DisplayOnCom3 << Instance::Ended << "" << "0" << "0" << "" << false;
        // Another account's instance, through its file: its port opened without
        // a probe exits 0 like a connected one, but no display answered there.
        QTest::newRow("another account's, a port opened without a probe")
            << Ports::None << Instance::None << fileOf.arg(QStringLiteral("COM2 open, not probed")) << "1" << "0"
            << "COM2" << true;
        QTest::newRow("another account's, connected")
            << Ports::None << Instance::None << fileOf.arg(QStringLiteral("COM7 connected")) << "1" << "1" << "COM7"
            << true;
    }

    // --status --metrics says what --status says (its exit status is
    // vantor_status_code), exits 0 whatever the state, and takes the time of
    // the last change from the status file that holds the same answer; from
    // both executables.
    void metricsFollowStatus()
    {
        QFETCH(Ports, setup);
        QFETCH(Instance, instance);
        QFETCH(QString, file);
        QFETCH(QString, up);
        QFETCH(QString, connected);
        QFETCH(QString, port);
        QFETCH(bool, changed);
        QVERIFY(setUp(setup));
        QVERIFY(startInstance(instance));
        if (!file.isEmpty()) {
            QFile status(statusFilePath());
            QVERIFY(status.open(QIODevice::WriteOnly));
            status.write(file.replace(QLatin1String("%p"), QString::number(QCoreApplication::applicationPid()))
                             .replace(QLatin1String("%s"), startTimeOf(QCoreApplication::applicationPid()))
                             .toUtf8());
        }

        for (Executable executable : {Executable::Program, Executable::Companion}) {
            const Run plain = runIn(executable, {"--status"});
            const Run metrics = runIn(executable, {"--status", "--metrics"});
            QCOMPARE(metrics.exitCode, 0);
            QMap<QString, QString> samples;
            for (const QString &line : metrics.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
                if (!line.startsWith(QLatin1Char('#')))
                    samples.insert(line.section(QLatin1Char(' '), 0, 0), line.section(QLatin1Char(' '), 1));
            }
            QCOMPARE(samples.value("vantor_status_code"), QString::number(plain.exitCode));
            QCOMPARE(samples.value("vantor_up"), up);
            QCOMPARE(samples.value("vantor_display_connected"), connected);
            QCOMPARE(samples.value(QStringLiteral("vantor_info{port=\"%1\",version=\"3.0.2\",build=\"20160104\"}")
                                       .arg(port)),
                     QStringLiteral("1"));
            const QString at = samples.value("vantor_status_changed_timestamp_seconds");
            QCOMPARE(!at.isEmpty(), changed);
            if (changed) {
                const QDateTime written = QDateTime::fromString(readKeys(statusFilePath()).value("changed"),
                                                                Qt::ISODateWithMs);
                QCOMPARE(at, QString::number(written.toMSecsSinceEpoch() / 1000.0, 'f', 3));
            }
        }
    }

    // The instance folder is refused (here it is open to others): no
    // instance of this user can run, so --status says why on standard error
    // and answers from the status file, as without an instance.
    void statusWithARefusedInstanceFolder_data()
    {
        QTest::addColumn<bool>("statusFile");  // one whose writer (this test) runs
        QTest::addColumn<QString>("out");
        QTest::addColumn<int>("exitCode");
        QTest::newRow("a status file whose writer runs") << true << QStringLiteral("COM7 connected\n") << 0;
        QTest::newRow("no status file") << false << QStringLiteral("not running\n") << 3;
    }

    void statusWithARefusedInstanceFolder()
    {
        QFETCH(bool, statusFile);
        QFETCH(QString, out);
        QFETCH(int, exitCode);
        QVERIFY(QDir().mkpath(box->instanceDir()));
        QVERIFY(QFile::setPermissions(box->instanceDir(), QFileDevice::Permissions(0x7777)));
        if (statusFile) {
            QFile file(statusFilePath());
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(QStringLiteral("line=COM7 connected\ncode=0\nchanged=2025-01-31T08:15:02.120Z\npid=%1\n"
                                      "started=%2\n")
                           .arg(QCoreApplication::applicationPid())
                           .arg(startTimeOf(QCoreApplication::applicationPid()))
                           .toUtf8());
        }
        const Run run = status();
        QCOMPARE(run.out, out);
        QCOMPARE(run.exitCode, exitCode);
        QVERIFY2(run.err.startsWith(QStringLiteral("Instance folder refused: %1 has mode 0777").arg(box->instanceDir())),
                 qPrintable(run.err));
    }

    // An instance that listens but does not answer (stopped here, as a busy
    // one would be): the question ends after its time with status 1.
    void statusOfAnInstanceThatDoesNotAnswer()
    {
        QVERIFY(setUp(Ports::DisplayOnCom3));
        QVERIFY(startInstance());
        QVERIFY(::kill(pid_t(instanceProcess->processId()), SIGSTOP) == 0);
        QElapsedTimer clock;
        clock.start();
        const Run run = status();
        const qint64 waited = clock.elapsed();
        ::kill(pid_t(instanceProcess->processId()), SIGCONT);
        QCOMPARE(run.out, QStringLiteral("running, no answer\n"));
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(waited >= 1900 && waited < 6000, qPrintable(QString::number(waited)));
        QCOMPARE(status().exitCode, 0);  // once it runs again it answers
    }

    // The channel is one per user: another user's --status does not reach this
    // user's instance, even with every folder on the way open to it.
    void statusIsPerUser()
    {
        if (geteuid() != 0)
            QSKIP("needs root to start the program as another user");
        if (QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
            QSKIP("setpriv is not installed");
        QVERIFY(setUp(Ports::DisplayOnCom3));
        QVERIFY(startInstance());
        for (const QString &dir : {box->filePath(QString()), box->instanceRoot(), box->instanceRoot() + "/tmp",
                                   ports(), work()})
            QVERIFY(QFile::setPermissions(dir, QFileDevice::Permissions(0x7777)));
        QCOMPARE(status().exitCode, 0);

        const Run other = runProgram({"--status"}, ports(), work(), true, box->instanceRoot());
        QCOMPARE(other.out, QStringLiteral("not running\n"));
        QCOMPARE(other.exitCode, 3);
    }

    // Another user has taken this user's instance folder's name in /tmp (as
    // anyone can) and put a socket under the channel's name in it that answers
    // every question: it is not asked. --status says why the folder is
    // refused, and that no instance runs.
    void statusDoesNotAskAnotherUsersSocket()
    {
        if (geteuid() != 0)
            QSKIP("needs root to start the squatter as another user");
        if (QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
            QSKIP("setpriv is not installed");
        if (!QFileInfo::exists(QStringLiteral("/usr/bin/python3")))
            QSKIP("the squatter needs /usr/bin/python3");
        // The folder's parent is open to all for the moment the squatter
        // takes the name, then private again: what it made stays.
        const QString parent = QFileInfo(box->instanceDir()).path();
        QVERIFY(QDir().mkpath(parent));
        for (const QString &dir : {box->filePath(QString()), box->instanceRoot(), box->instanceRoot() + "/.local",
                                   QFileInfo(parent).path()})
            QVERIFY(QFile::setPermissions(dir, QFileDevice::Permissions(0x7755)));
        QVERIFY(::chmod(QFile::encodeName(parent).constData(), 01777) == 0);
        const QString path = box->channelPath();
        QProcess squatter;
        squatter.start(QStringLiteral("setpriv"),
                       {"--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/python3", "-c",
                        "import os, socket, sys\n"
                        "os.mkdir(os.path.dirname(sys.argv[1]), 0o700)\n"
                        "s = socket.socket(socket.AF_UNIX)\n"
                        "s.bind(sys.argv[1]); s.listen(4); print('ready', flush=True)\n"
                        "while True:\n"
                        "    c, _ = s.accept(); c.recv(64); c.sendall(b'0\\tCOM9 connected\\n'); c.close()\n",
                        path});
        QVERIFY(waitForLine(squatter, "ready", 10000));
        QVERIFY(::chmod(QFile::encodeName(parent).constData(), 0700) == 0);
        const Run run = status();
        squatter.kill();
        squatter.waitForFinished(5000);
        QCOMPARE(run.out, QStringLiteral("not running\n"));
        QCOMPARE(run.exitCode, 3);
        QVERIFY2(run.err.contains(QStringLiteral("Instance folder refused: %1 belongs to user 65534")
                                      .arg(box->instanceDir())),
                 qPrintable(run.err));
    }

    void deniedPortsAreExplainedOnce()
    {
        if (geteuid() != 0)
            QSKIP("needs root to start the program as another user");
        if (QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
            QSKIP("setpriv is not installed");
        QVERIFY(setUp(Ports::SilentThenCom5));
        // The pseudo-terminals are the root's alone (mode 0600 or 0620); the
        // folders on the way are open to everyone.
        for (const QString &dir : {box->filePath(QString()), ports()})
            QVERIFY(QFile::setPermissions(dir, QFileDevice::Permissions(0x7777)));
        // Where the link log goes when it exists: nobody's own, since a
        // folder that others may write is refused for it.
        QVERIFY(QDir().mkpath(work() + "/opscontrol"));
        for (const QString &dir : {work(), work() + "/opscontrol"})
            QVERIFY(::chown(QFile::encodeName(dir).constData(), 65534, 65534) == 0);

        const QString line = QString::fromLatin1(kDeniedLine).arg(deviceOf(ports() + "/COM3"));
        const Run search = runProgram({"--find-display"}, ports(), work(), true);
        QCOMPARE(search.exitCode, 1);
        QCOMPARE(search.out, QStringLiteral("No display answered.\n"));
        QCOMPARE(search.err.count(QStringLiteral("permission denied")), 1);
        QVERIFY2(search.err.contains(line), qPrintable(search.err));

        QFile linkLog(work() + "/opscontrol/debug_opscom.txt");
        QVERIFY(linkLog.open(QIODevice::ReadOnly));
        const QString logText = QString::fromLocal8Bit(linkLog.readAll());
        QCOMPARE(logText.count(QStringLiteral("permission denied")), 1);
        QVERIFY2(logText.contains(line), qPrintable(logText));

        const Run listing = runProgram({"--list-ports"}, ports(), work(), true);
        QCOMPARE(listing.exitCode, 0);
        QCOMPARE(listing.out, QStringLiteral("COM3\t%1\tpermission denied\nCOM5\t%2\tpermission denied\n")
                                  .arg(deviceOf(ports() + "/COM3"), deviceOf(ports() + "/COM5")));
    }
};

QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_commandline.moc"

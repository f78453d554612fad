// The command line for integrators, run as the real program against the
// display simulator on a private ports folder. Every run has no display at all
// (no DISPLAY, no WAYLAND_DISPLAY, no platform plugin named), so a mode that
// built a window, or even a GUI application, would fail. Some cases run while
// an instance of the program holds the port: the modes take no single-instance
// guard, and they leave a held port alone.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <unistd.h>

#include "tests/fixtures/programsandbox.h"
#include "tests/fixtures/simprocess.h"

namespace {

const char *const kDeniedLine = "permission denied on %1: add the user to the dialout group";

struct Run {
    int exitCode = -1;
    QString out;
    QString err;
};

// Runs the built program with `arguments` on the ports folder `ports`, in
// `workDir`, optionally as the unprivileged user `nobody` (through setpriv).
// `instanceRoot` is where it looks for the instance folder, as the instances
// the sandbox starts do.
Run runProgram(const QStringList &arguments, const QString &ports, const QString &workDir,
               bool asNobody = false, const QString &instanceRoot = QString())
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "LC_ALL", "LC_MESSAGES"})
        env.remove(QLatin1String(name));
    env.insert(QStringLiteral("LANG"), QStringLiteral("C"));
    env.insert(QStringLiteral("VANTOR_PORTS"), ports);
    if (!instanceRoot.isEmpty())
        env.insert(QLatin1String(platform::kInstanceRootVariable), instanceRoot);
    QProcess p;
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(workDir);
    if (asNobody) {
        p.start(QStringLiteral("setpriv"),
                QStringList{"--reuid=65534", "--regid=65534", "--clear-groups", QStringLiteral(PROGRAM_PATH)}
                    + arguments);
    } else {
        p.start(QStringLiteral(PROGRAM_PATH), arguments);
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
    Ended,  // it held the port and was killed; the simulator kept the line
};

}  // namespace

Q_DECLARE_METATYPE(Ports)
Q_DECLARE_METATYPE(Instance)

class TestCommandLine : public QObject
{
    Q_OBJECT

private:
    ProgramSandbox *box = nullptr;
    std::vector<std::unique_ptr<SimProcess>> sims;

    QString ports() const { return box->filePath(QStringLiteral("ports")); }
    QProcess *instanceProcess = nullptr;

    Run status() { return runProgram({"--status"}, ports(), work(), false, box->instanceRoot()); }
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
        if (instance == Instance::Ended) {
            p->kill();
            return p->waitForFinished(5000);
        }
        return true;
    }

private slots:
    void init()
    {
        box = new ProgramSandbox(QStringLiteral(PROGRAM_PATH), QStringLiteral(PLUGIN_DIR));
        QVERIFY(box->ok());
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

        QTest::newRow("--version") << QStringList{"--version"} << 0
                                   << QStringLiteral("^Vantor Assistant v3\\.0\\.2\\.20160104\\n$");
        QTest::newRow("-v") << QStringList{"-v"} << 0 << QStringLiteral("^Vantor Assistant v3\\.0\\.2\\.20160104\\n$");
        QTest::newRow("--help") << QStringList{"--help"} << 0
                                << QStringLiteral("Usage: .*vantor-assistant \\[options\\][\\s\\S]*--list-ports"
                                                  "[\\s\\S]*--find-display[\\s\\S]*--status");
        QTest::newRow("unknown option") << QStringList{"--frobnicate"} << 1
                                        << QStringLiteral("Unknown option 'frobnicate'");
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
        QTest::newRow("an instance that was killed") << Ports::DisplayOnCom3 << Instance::Ended << 3
                                                     << QStringLiteral("not running");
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
        QCOMPARE(run.out, line.replace(QLatin1String("%3"), deviceOf(ports() + "/COM3")) + "\n");
        QCOMPARE(run.exitCode, exitCode);
        QCOMPARE(QDir(work()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    }

    // The display goes away and comes back under the running instance: the
    // answer follows the link's own reports.
    void statusFollowsTheLink()
    {
        QVERIFY(setUp(Ports::DisplayOnCom3));
        QVERIFY(startInstance());
        const QString connected = QStringLiteral("COM3 connected (%1)\n").arg(deviceOf(ports() + "/COM3"));
        QCOMPARE(status().out, connected);

        sims.clear();
        QTRY_COMPARE_WITH_TIMEOUT(status().out, QStringLiteral("COM3 lost, waiting\n"), 10000);
        QCOMPARE(status().exitCode, 1);

        QVERIFY(startSim(QStringLiteral("COM3")));
        const QString back = QStringLiteral("COM3 connected (%1)\n").arg(deviceOf(ports() + "/COM3"));
        QTRY_COMPARE_WITH_TIMEOUT(status().out, back, 10000);
        QCOMPARE(status().exitCode, 0);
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
        for (const QString &dir : {box->filePath(QString()), box->instanceRoot(), box->instanceRoot() + "/tmp"})
            QVERIFY(QFile::setPermissions(dir, QFileDevice::Permissions(0x7777)));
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
        for (const QString &dir : {box->filePath(QString()), ports(), work()})
            QVERIFY(QFile::setPermissions(dir, QFileDevice::Permissions(0x7777)));
        QVERIFY(QDir().mkpath(work() + "/opscontrol"));  // where the link log goes when it exists
        QVERIFY(QFile::setPermissions(work() + "/opscontrol", QFileDevice::Permissions(0x7777)));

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

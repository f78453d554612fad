// The single-instance guard, the channel a later start asks, and the
// first-run marker, across real processes: each test starts copies of the
// built program in a private folder (programsandbox.h); a generic toolkit
// plugin (noticecloserplugin.cpp) closes the started program's notices and
// logs them. What another user of the computer would do first is done by this
// program itself, run as nobody through setpriv (actAsOtherUser).
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QSharedMemory>
#include <QStandardPaths>
#include <QSystemSemaphore>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "app/channel/instancechannel.h"
#include "app/channel/instancekeys.h"
#include "platform/instance/localchannel.h"
#include "platform/process/processstart.h"
#include "tests/fixtures/programsandbox.h"

namespace {

// The sandbox of every test here, with the program and the notice-closing plugin.
class Sandbox : public ProgramSandbox
{
public:
    Sandbox() : ProgramSandbox(QStringLiteral(PROGRAM_PATH), QStringLiteral(PLUGIN_DIR)) {}
};

const char *const kShownLine = "Window shown for a second start";
const char *const kRunningNotice = "Vantor Assistant|An instance has already been running.";
// A caller has its answer within this, connecting included, whatever another
// user did and however the running instance fares.
constexpr qint64 kAnswerWithinMs = 3000;
// What starting a copy of the program may add to that on a loaded machine
// (measured here: 30 to 250 ms alone, up to about 1.5 s beside a Wine test).
constexpr qint64 kStartAllowanceMs = 3000;
// The user another user's doings are run as.
constexpr uid_t kNobody = 65534;

// A status file that names a process anyone can name, pid 1, with its real
// start time: all a reader that trusts a live writer needs.
QByteArray forgedStatus()
{
    const platform::ProcessStart init = platform::processStart(1);
    return "line=COM3 connected\ncode=0\nchanged=2025-01-31T08:15:02.120Z\npid=1\nstarted="
        + QByteArray::fromStdString(init.time) + "\n";
}

// What another user does first, run as that user by this program (see main):
// "file", "link" (a dangling one) and "folder" are made at `path` and done;
// "socket" listens at `path` and never takes anyone, and "guard" holds the
// single-instance semaphore and segment under the toolkit's own keys in TMPDIR
// (where the program kept them before it had a folder of its own), both until
// SIGTERM; for "guard", `path` is TMPDIR.
int actAsOtherUser(const char *kind, const char *path)
{
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    sigprocmask(SIG_BLOCK, &term, nullptr);
    const auto holdUntilTerm = [&term] {
        std::puts("ready");
        std::fflush(stdout);
        int signal = 0;
        sigwait(&term, &signal);
    };
    if (std::strcmp(kind, "file") == 0) {
        const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL, 0644);
        return fd >= 0 && ::close(fd) == 0 ? 0 : 1;
    }
    if (std::strcmp(kind, "link") == 0)
        return ::symlink((std::string(path) + ".later").c_str(), path) == 0 ? 0 : 1;
    // "victimlink": a link at `path` to the victim's file beside the sandbox (victimPath).
    if (std::strcmp(kind, "victimlink") == 0)
        return ::symlink(std::getenv("VANTOR_TEST_VICTIM"), path) == 0 ? 0 : 1;
    // "forgedstatus": a status file at `path` that names pid 1, as running and connected.
    if (std::strcmp(kind, "forgedstatus") == 0) {
        QFile forged(QFile::decodeName(path));
        return forged.open(QIODevice::WriteOnly) && forged.write(forgedStatus()) > 0 ? 0 : 1;
    }
    if (std::strcmp(kind, "folder") == 0)
        return ::mkdir(path, 0700) == 0 ? 0 : 1;
    if (std::strcmp(kind, "socket") == 0) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path, sizeof address.sun_path - 1);
        if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 || ::listen(fd, 1) != 0)
            return 1;
        holdUntilTerm();
        ::unlink(path);
        return 0;
    }
    if (std::strcmp(kind, "guard") == 0) {
        for (int attempt = 0; attempt < 5; ++attempt) {
            {
                QSystemSemaphore semaphore(QString::fromLatin1(kInstanceSemaphoreKey), 1, QSystemSemaphore::Open);
                QSharedMemory segment(QString::fromLatin1(kInstanceSegmentKey));
                if (semaphore.acquire() && segment.create(1)) {
                    holdUntilTerm();
                    semaphore.release();
                    return 0;
                }
                std::fprintf(stderr, "guard not taken: %s / %s\n", qPrintable(semaphore.errorString()),
                             qPrintable(segment.errorString()));
            }
            // The key files' inodes gave the key of an object some other
            // program left on this computer: keep those inodes taken, so that
            // the key files made next have others.
            for (const char *prefix : {"/qipc_systemsem_", "/qipc_sharedmemory_"}) {
                const std::string filler = std::string(path) + prefix + "taken-" + std::to_string(attempt);
                ::close(::open(filler.c_str(), O_WRONLY | O_CREAT, 0600));
            }
        }
        return 1;
    }
    return 2;
}

// Runs actAsOtherUser as nobody; what keeps running is added to `running`
// and ended with it. TMPDIR is `tmpDir`.
bool asOtherUser(std::vector<std::unique_ptr<Reaped>> &running, const char *kind, const QString &path,
                 const QString &tmpDir, const QString &victim = QString())
{
    running.push_back(std::make_unique<Reaped>());
    QProcess &p = running.back()->process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TMPDIR"), tmpDir);
    env.insert(QStringLiteral("VANTOR_TEST_VICTIM"), victim);
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("setpriv"),
            {QStringLiteral("--reuid=%1").arg(kNobody), QStringLiteral("--regid=%1").arg(kNobody),
             QStringLiteral("--clear-groups"), QCoreApplication::applicationFilePath(),
             QStringLiteral("--as-other-user"), QLatin1String(kind), path});
    const bool done = std::strcmp(kind, "socket") == 0 || std::strcmp(kind, "guard") == 0
        ? waitForLine(p, "ready", 10000)
        : p.waitForFinished(10000) && p.exitCode() == 0;
    if (!done)
        qWarning("as another user, %s at %s failed: %s", kind, qPrintable(path), p.readAll().constData());
    return done;
}

struct Run {
    int exitCode = -1;
    QString out;
    QString err;
    qint64 tookMs = -1;
};

// Starts `count` --status callers and waits for all of them (at most 30 s):
// all at once, or with `lastAfterMs`, all but the last at once and the last
// that much later. Each one's time is taken when it ends.
std::vector<Run> askStatus(const QString &program, const QProcessEnvironment &env, int count, int lastAfterMs = 0)
{
    std::vector<std::unique_ptr<Reaped>> callers;
    std::vector<Run> runs(count);
    QElapsedTimer clock;
    clock.start();
    std::vector<qint64> startedAt(count);
    for (int i = 0; i < count; ++i) {
        callers.push_back(std::make_unique<Reaped>());
        QProcess &p = callers.back()->process;
        p.setProcessEnvironment(env);
        QObject::connect(&p, qOverload<int, QProcess::ExitStatus>(&QProcess::finished),
                         [&runs, &startedAt, &clock, i](int code, QProcess::ExitStatus status) {
                             runs[i].exitCode = status == QProcess::NormalExit ? code : -1;
                             runs[i].tookMs = clock.elapsed() - startedAt[i];
                         });
        if (i == count - 1 && lastAfterMs > 0)
            QTest::qWait(lastAfterMs);
        startedAt[i] = clock.elapsed();
        p.start(program, {QStringLiteral("--status")});
    }
    const auto running = [&runs] {
        return std::any_of(runs.begin(), runs.end(), [](const Run &run) { return run.tookMs < 0; });
    };
    QElapsedTimer waited;
    waited.start();
    while (running() && waited.elapsed() < 30000)
        QTest::qWait(5);
    for (int i = 0; i < count; ++i) {
        QProcess &p = callers[i]->process;
        runs[i].out = QString::fromLocal8Bit(p.readAllStandardOutput());
        runs[i].err = QString::fromLocal8Bit(p.readAllStandardError());
    }
    return runs;
}

enum class Setup {
    StoppedInstance,
    CallerElsewhere,
    FileForFolder,
    LinkForFolder,
    SocketForFolder,
    OthersFolder,
    OthersGuardInSharedTmp
};
enum class SecondStart { ShowsWindow, ShowsNotice, Refused };

// What was done to the instance, its files or its callers before it was asked.
enum class Attack {
    RuntimeFolderAppears,     // the first start without a runtime folder, the later ones with one
    RuntimeFolderGoes,        // and the other way round
    ForgedStatusSharedFolder, // a status file naming pid 1 in the copy's folder, which others may write
    ForgedStatusOthersFile,   // one written by another user, in a folder that is no longer open
    UnusableCheckLock,        // the lock around the check cannot be opened
    UnusableClaimLock,        // the claim cannot be opened
    LinkForLinkLog,           // another user's link at each file the program makes by name
    LinkForLauncherLog,
    LinkForPreviousLog,
    LinkForStatusFile,
    LinkForSettings,
    LinkForWorkingFolderLog,
    IdleCallers,              // 20 connections that never send a request
    LongSocketPath,           // a home folder so deep that the socket's path does not fit an address
};

// The sandbox's files as a table's row names them.
QString attackedFile(const ProgramSandbox &box, Attack attack)
{
    switch (attack) {
    case Attack::LinkForLinkLog:
        return box.workDir(QStringLiteral("first")) + QStringLiteral("/opscontrol/debug_opscom.txt");
    case Attack::LinkForLauncherLog:
        return box.filePath(QStringLiteral("bin/ops_log.txt"));
    case Attack::LinkForPreviousLog:
        return box.filePath(QStringLiteral("bin/ops_log.previous.txt"));
    case Attack::LinkForStatusFile:
    case Attack::ForgedStatusSharedFolder:
    case Attack::ForgedStatusOthersFile:
        return box.filePath(QStringLiteral("bin/ops_status.txt"));
    case Attack::LinkForSettings:
        return box.settingsPath();
    case Attack::LinkForWorkingFolderLog:
        return box.workDir(QStringLiteral("first")) + QStringLiteral("/log.txt");
    case Attack::UnusableCheckLock:
        return box.instanceDir() + QStringLiteral("/oskavrel.lock");
    case Attack::UnusableClaimLock:
        return box.instanceDir() + QStringLiteral("/SystemObject.lock");
    default:
        return QString();
    }
}

}  // namespace

Q_DECLARE_METATYPE(Setup)
Q_DECLARE_METATYPE(SecondStart)
Q_DECLARE_METATYPE(Attack)

class TestInstance : public QObject
{
    Q_OBJECT
private slots:
    // A start while another instance runs that it cannot ask (its channel is
    // gone): the notice in the system language, then status 0, without ever
    // building a window.
    void refusedStart_data()
    {
        QTest::addColumn<QString>("lang");
        QTest::addColumn<QString>("notice");
        QTest::newRow("English") << QStringLiteral("C") << QStringLiteral("Vantor Assistant|An instance has already been running.");
        QTest::newRow("Chinese") << QStringLiteral("zh_CN.UTF-8") << QString::fromUtf8("Vantor Assistant|已经有一个实例在运行");
    }

    void refusedStart()
    {
        QFETCH(QString, lang);
        QFETCH(QString, notice);
        Sandbox box;
        QVERIFY(box.ok());
        QProcess *first = box.start(QStringLiteral("first"));
        QVERIFY(waitReady(first));
        QVERIFY(QFile::remove(box.channelPath()));

        QProcess *second = box.start(QStringLiteral("second"), lang);
        QVERIFY(second->waitForFinished(30000));
        QCOMPARE(second->exitStatus(), QProcess::NormalExit);
        QCOMPARE(second->exitCode(), 0);
        QCOMPARE(box.notices(QStringLiteral("second")), QStringList{notice});
        QVERIFY(!second->readAllStandardError().contains(kReadyLine));
        QVERIFY(!QFile::exists(box.workDir(QStringLiteral("second")) + QStringLiteral("/quarnel.txt")));
        QCOMPARE(first->state(), QProcess::Running);
    }

    // A second start has the running instance show its window and ends with
    // status 0 and no notice; the first goes on answering later starts. (No
    // notification area under the offscreen platform; e2e_exchange starts the
    // program with one.)
    void secondStartShowsTheWindowOfAnInstanceWithoutTray()
    {
        Sandbox box;
        QVERIFY(box.ok());
        QProcess *first = box.start(QStringLiteral("first"));
        QVERIFY(waitReady(first));
        first->setReadChannel(QProcess::StandardError);

        for (const QString &name : {QStringLiteral("second"), QStringLiteral("third")}) {
            QProcess *later = box.start(name);
            QVERIFY(later->waitForFinished(30000));
            QCOMPARE(later->exitStatus(), QProcess::NormalExit);
            QCOMPARE(later->exitCode(), 0);
            QCOMPARE(box.notices(name), QStringList());
            QVERIFY(waitForLine(*first, kShownLine, 5000));
        }
        QCOMPARE(first->state(), QProcess::Running);
    }

    // A running instance that does not answer (stopped here, as a hung one
    // would be): after at most about two seconds the notice, as without a
    // channel. Once it resumes, it drops the request of the start that gave
    // up, rather than show its window for nobody.
    void secondStartGivesUpOnAnInstanceThatDoesNotAnswer()
    {
        Sandbox box;
        QVERIFY(box.ok());
        QProcess *first = box.start(QStringLiteral("first"));
        QVERIFY(waitReady(first));
        first->setReadChannel(QProcess::StandardError);
        QVERIFY(::kill(pid_t(first->processId()), SIGSTOP) == 0);

        QElapsedTimer clock;
        clock.start();
        QProcess *second = box.start(QStringLiteral("second"));
        const bool ended = second->waitForFinished(30000);
        const qint64 took = clock.elapsed();
        ::kill(pid_t(first->processId()), SIGCONT);
        QVERIFY(ended);
        QCOMPARE(second->exitCode(), 0);
        QCOMPARE(box.notices(QStringLiteral("second")), QStringList{QLatin1String(kRunningNotice)});
        QVERIFY2(took >= 2000, qPrintable(QString::number(took)));

        QByteArray err;
        QElapsedTimer waited;
        waited.start();
        while (!err.contains("Request dropped, its caller has given up: show") && waited.elapsed() < 5000) {
            first->waitForReadyRead(50);
            err += first->readAllStandardError();
        }
        QVERIFY2(!err.contains(kShownLine), err.constData());
        QVERIFY2(err.contains("Request dropped, its caller has given up: show"), err.constData());
    }

    // What a hung instance, another user or the caller's own environment may
    // do: the channel answers within kAnswerWithinMs (asked from here), and
    // --status gives the right answer and a later start does the right thing,
    // each within that and the time a start takes. Another user's doings come
    // first, as nobody; they need root, and are skipped otherwise.
    void statusAndLaterStartAnswer_data()
    {
        QTest::addColumn<Setup>("setup");
        QTest::addColumn<int>("callers");        // --status callers at once
        QTest::addColumn<QString>("statusLine");
        QTest::addColumn<int>("statusCode");
        QTest::addColumn<SecondStart>("later");
        QTest::addColumn<QString>("refusal");    // why the instance folder is refused

        // More callers than the listener queues: the ones beyond it are
        // answered in time too.
        QTest::newRow("stopped instance, more callers than it queues")
            << Setup::StoppedInstance << 12 << "running, no answer" << 1 << SecondStart::ShowsNotice << QString();
        // A login session against cron or sudo: both find the same folder.
        QTest::newRow("caller with another TMPDIR and XDG_RUNTIME_DIR")
            << Setup::CallerElsewhere << 1 << "no display" << 1 << SecondStart::ShowsWindow << QString();
        // The folder's name taken first: no instance can start there.
        QTest::newRow("another user's file for the folder")
            << Setup::FileForFolder << 1 << "not running" << 3 << SecondStart::Refused << "is not a folder";
        QTest::newRow("another user's dangling link for the folder")
            << Setup::LinkForFolder << 1 << "not running" << 3 << SecondStart::Refused << "is a symbolic link";
        QTest::newRow("another user's socket that never accepts for the folder")
            << Setup::SocketForFolder << 1 << "not running" << 3 << SecondStart::Refused << "is not a folder";
        QTest::newRow("another user's folder, with a socket that never accepts in it")
            << Setup::OthersFolder << 1 << "not running" << 3 << SecondStart::Refused
            << QStringLiteral("belongs to user %1").arg(kNobody);
        // The names the guard and the channel had in the temporary folder,
        // held by another user's program in a shared TMPDIR: nothing to us.
        QTest::newRow("another user's guard and silent socket in a shared TMPDIR")
            << Setup::OthersGuardInSharedTmp << 1 << "no display" << 1 << SecondStart::ShowsWindow << QString();
    }

    void statusAndLaterStartAnswer()
    {
        QFETCH(Setup, setup);
        QFETCH(int, callers);
        QFETCH(QString, statusLine);
        QFETCH(int, statusCode);
        QFETCH(SecondStart, later);
        QFETCH(QString, refusal);
        const bool otherUser = setup != Setup::StoppedInstance && setup != Setup::CallerElsewhere;
        if (otherUser && geteuid() != 0)
            QSKIP("needs root to act as another user");
        if (otherUser && QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
            QSKIP("setpriv is not installed");

        Sandbox box;
        QVERIFY(box.ok());
        std::vector<std::unique_ptr<Reaped>> others;
        const QString folder = box.instanceDir();
        const QString parent = QFileInfo(folder).path();
        if (otherUser) {
            // The way to the folders is open to everyone; the temporary
            // folder and, for now, the instance folder's parent are shared as
            // /tmp is (sticky, writable by all), so that the other user can
            // take the folder's name first. The parent is made private again
            // before any start: what the other user made stays.
            QVERIFY(QDir().mkpath(parent));
            for (const QString &dir : {box.filePath(QString()), box.instanceRoot(),
                                       box.instanceRoot() + QStringLiteral("/.local"), QFileInfo(parent).path()})
                QVERIFY(::chmod(QFile::encodeName(dir).constData(), 0755) == 0);
            for (const QString &dir : {parent, box.tmpDir()})
                QVERIFY(::chmod(QFile::encodeName(dir).constData(), 01777) == 0);
        }
        const QString tmp = box.tmpDir();
        switch (setup) {
        case Setup::FileForFolder:
            QVERIFY(asOtherUser(others, "file", folder, tmp));
            break;
        case Setup::LinkForFolder:
            QVERIFY(asOtherUser(others, "link", folder, tmp));
            break;
        case Setup::SocketForFolder:
            QVERIFY(asOtherUser(others, "socket", folder, tmp));
            break;
        case Setup::OthersFolder:
            QVERIFY(asOtherUser(others, "folder", folder, tmp));
            QVERIFY(asOtherUser(others, "socket", box.channelPath(), tmp));
            break;
        case Setup::OthersGuardInSharedTmp:
            QVERIFY(asOtherUser(others, "guard", tmp, tmp));
            QVERIFY(asOtherUser(others, "socket", tmp + QStringLiteral("/vantor-SystemObject-%1").arg(::getuid()), tmp));
            break;
        case Setup::StoppedInstance:
        case Setup::CallerElsewhere:
            break;
        }
        if (otherUser)
            QVERIFY(::chmod(QFile::encodeName(parent).constData(), 0700) == 0);
        const QString refusalLine = QStringLiteral("Instance folder refused: %1 %2").arg(folder, refusal);

        QElapsedTimer clock;
        clock.start();
        QProcess *first = box.start(QStringLiteral("first"));
        if (later == SecondStart::Refused) {
            QVERIFY(first->waitForFinished(kStartTimeoutMs));
            const QString err = QString::fromLocal8Bit(first->readAllStandardError());
            QCOMPARE(first->exitCode(), 1);
            QVERIFY2(err.contains(refusalLine), qPrintable(err));
            QVERIFY2(clock.elapsed() < kAnswerWithinMs + kStartAllowanceMs, qPrintable(QString::number(clock.elapsed())));
            // Refused, not repaired: the other user's name is as it was.
            struct stat taken;
            QVERIFY(::lstat(QFile::encodeName(folder).constData(), &taken) == 0);
            QCOMPARE(taken.st_uid, kNobody);
            QVERIFY(!QFileInfo::exists(folder + QStringLiteral(".later")));
        } else {
            QVERIFY(waitReady(first));
            first->setReadChannel(QProcess::StandardError);
        }
        const pid_t firstPid = pid_t(first->processId());
        if (setup == Setup::StoppedInstance)
            QVERIFY(::kill(firstPid, SIGSTOP) == 0);
        const auto resume = qScopeGuard([setup, firstPid] {
            if (setup == Setup::StoppedInstance)
                ::kill(firstPid, SIGCONT);
        });

        QProcessEnvironment callerEnv = box.environment(QStringLiteral("later"));
        if (setup == Setup::CallerElsewhere) {
            for (const char *dir : {"elsewhere/tmp", "elsewhere/runtime"})
                QVERIFY(QDir().mkpath(box.filePath(QLatin1String(dir))));
            QVERIFY(QFile::setPermissions(box.filePath(QStringLiteral("elsewhere/runtime")),
                                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
            callerEnv.insert(QStringLiteral("TMPDIR"), box.filePath(QStringLiteral("elsewhere/tmp")));
            callerEnv.insert(QStringLiteral("XDG_RUNTIME_DIR"), box.filePath(QStringLiteral("elsewhere/runtime")));
        }

        // Several callers: the last comes when the others fill the queue (or
        // wait to get into it); every one ends with the right answer.
        const std::vector<Run> runs = askStatus(box.programPath(), callerEnv, callers, callers > 1 ? 1000 : 0);
        QStringList took;
        for (const Run &run : runs) {
            QCOMPARE(run.out, statusLine + QLatin1Char('\n'));
            QCOMPARE(run.exitCode, statusCode);
            if (!refusal.isEmpty())
                QVERIFY2(run.err.contains(refusalLine), qPrintable(run.err));
            took << QString::number(run.tookMs);
        }
        qInfo("--status took %s ms", qPrintable(took.join(QLatin1Char(' '))));
        for (const Run &run : runs)
            QVERIFY2(run.tookMs < kAnswerWithinMs + kStartAllowanceMs, qPrintable(took.join(QLatin1Char(' '))));

        // The channel itself, asked from this process (its TMPDIR and
        // XDG_RUNTIME_DIR are not the instance's either), after them: a stopped
        // instance's queue is still full of their connections.
        const QByteArray previousRoot = qgetenv(platform::kInstanceRootVariable);
        qputenv(platform::kInstanceRootVariable, box.instanceRoot().toLocal8Bit());
        clock.restart();
        const instancechannel::Reply reply = instancechannel::ask(instancechannel::kStatus);
        const qint64 askTook = clock.elapsed();
        qputenv(platform::kInstanceRootVariable, previousRoot);
        qInfo("the channel answered in %lld ms", askTook);
        QVERIFY2(askTook < kAnswerWithinMs, qPrintable(QString::number(askTook)));
        // Reached unless none runs, answered with --status's line unless stopped.
        QCOMPARE(reply.reached, statusCode != instancechannel::NotRunning);
        QCOMPARE(reply.answered, reply.reached && setup != Setup::StoppedInstance);
        if (reply.answered)
            QVERIFY2(reply.text.endsWith(QLatin1Char('\t') + statusLine), qPrintable(reply.text));

        clock.restart();
        QProcess *second = box.startWith(QStringLiteral("later"), callerEnv);
        QVERIFY(second->waitForFinished(30000));
        const qint64 laterTook = clock.elapsed();
        const QString err = QString::fromLocal8Bit(second->readAllStandardError());
        QCOMPARE(second->exitStatus(), QProcess::NormalExit);
        qInfo("the later start took %lld ms", laterTook);
        QVERIFY2(laterTook < kAnswerWithinMs + kStartAllowanceMs, qPrintable(QString::number(laterTook)));
        QVERIFY(!err.contains(QLatin1String(kReadyLine)));
        switch (later) {
        case SecondStart::ShowsWindow:
            QCOMPARE(second->exitCode(), 0);
            QCOMPARE(box.notices(QStringLiteral("later")), QStringList());
            QVERIFY(waitForLine(*first, kShownLine, 5000));
            break;
        case SecondStart::ShowsNotice:
            QCOMPARE(second->exitCode(), 0);
            QCOMPARE(box.notices(QStringLiteral("later")), QStringList{QLatin1String(kRunningNotice)});
            break;
        case SecondStart::Refused:
            QCOMPARE(second->exitCode(), 1);
            QVERIFY2(err.contains(refusalLine), qPrintable(err));
            QCOMPARE(box.notices(QStringLiteral("later")), QStringList());
            break;
        }
    }

    // What was found done to the instance from outside, each answered in
    // time: the start runs, reaches the running instance or stops with the
    // reason; --status says what holds, with its reason where it refuses
    // something. Rows that act as another user need root.
    void eachAttackIsAnsweredInTime_data()
    {
        QTest::addColumn<Attack>("attack");
        QTest::addColumn<QString>("startLine");   // the first start's line on its error output, or empty
        QTest::addColumn<int>("startExit");       // -1: it runs
        QTest::addColumn<QString>("statusLine");
        QTest::addColumn<int>("statusCode");
        QTest::addColumn<QString>("statusError"); // part of --status's error output, or empty

        const QString runs;
        QTest::newRow("runtime folder made between two starts")
            << Attack::RuntimeFolderAppears << runs << -1 << "no display" << 1 << QString();
        QTest::newRow("runtime folder gone between two starts")
            << Attack::RuntimeFolderGoes << runs << -1 << "no display" << 1 << QString();
        QTest::newRow("forged status file naming pid 1, in a folder others may write")
            << Attack::ForgedStatusSharedFolder << QString() << 0 << "not running" << 3
            << "Status file not trusted: its folder <bin> may be written by other users";
        QTest::newRow("forged status file naming pid 1, of another user")
            << Attack::ForgedStatusOthersFile << QString() << 0 << "not running" << 3
            << QStringLiteral("Status file not trusted: <file> belongs to %1, not to 0, who runs process 1").arg(kNobody);
        QTest::newRow("lock around the check unusable")
            << Attack::UnusableCheckLock << "Single-instance guard failed: cannot open <file>: Is a directory" << 1
            << "not running" << 3 << QString();
        QTest::newRow("claim unusable")
            << Attack::UnusableClaimLock << "Single-instance guard failed: cannot open <file>: Is a directory" << 1
            << "not running" << 3 << QString();
        QTest::newRow("another user's link for the link log")
            << Attack::LinkForLinkLog << "Link log dropped: <file> is a symbolic link" << -1 << "no display" << 1
            << QString();
        QTest::newRow("another user's link for the launcher log")
            << Attack::LinkForLauncherLog << "Launcher log dropped: <file> is a symbolic link" << -1 << "no display"
            << 1 << QString();
        QTest::newRow("another user's link for the launcher log's previous copy")
            << Attack::LinkForPreviousLog << "Previous launcher log not kept: <file> is a symbolic link" << -1
            << "no display" << 1 << QString();
        QTest::newRow("another user's link for the status file")
            << Attack::LinkForStatusFile << "Status file refused: <file> is a symbolic link" << -1 << "no display"
            << 1 << QString();
        QTest::newRow("another user's link for the settings file")
            << Attack::LinkForSettings
            << "Settings file refused, defaults used and nothing saved: <file> is a symbolic link" << -1
            << "no display" << 1 << QString();
        // Its victim is missing: the log is never emptied, but a link would
        // have the program make a file wherever it points.
        QTest::newRow("another user's dangling link for the working folder's log")
            << Attack::LinkForWorkingFolderLog << "Log file dropped: <file> is a symbolic link" << -1
            << "no display" << 1 << QString();
        QTest::newRow("20 idle connections")
            << Attack::IdleCallers << runs << -1 << "no display" << 1 << QString();
        QTest::newRow("socket path too long")
            << Attack::LongSocketPath << "Instance channel refused: socket path <file> is <n> bytes, longer than the "
                                         "107 a socket's address holds"
            << 1 << "not running" << 3
            << "Instance channel refused: socket path <file> is <n> bytes, longer than the 107 a socket's address "
               "holds";
    }

    void eachAttackIsAnsweredInTime()
    {
        QFETCH(Attack, attack);
        QFETCH(QString, startLine);
        QFETCH(int, startExit);
        QFETCH(QString, statusLine);
        QFETCH(int, statusCode);
        QFETCH(QString, statusError);
        const bool forged = attack == Attack::ForgedStatusSharedFolder || attack == Attack::ForgedStatusOthersFile;
        const bool linked = attack >= Attack::LinkForLinkLog && attack <= Attack::LinkForWorkingFolderLog;
        if ((forged || linked) && geteuid() != 0)
            QSKIP("needs root to act as another user");
        if ((forged || linked) && QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
            QSKIP("setpriv is not installed");
        constexpr qint64 kRowAnswerMs = 10000;

        Sandbox box;
        QVERIFY(box.ok());
        const QString file = attackedFile(box, attack);
        const QString bin = box.filePath(QStringLiteral("bin"));
        if (!file.isEmpty()) {
            startLine.replace(QStringLiteral("<file>"), file);
            statusError.replace(QStringLiteral("<file>"), file);
        }
        statusError.replace(QStringLiteral("<bin>"), bin);
        // Beside the sandbox's folders, so that no refusal of the program's own
        // folders has a say: what a link would make the program overwrite.
        const QString victim = box.filePath(QStringLiteral("victim.txt"));
        const QByteArray precious = "the victim's own words\n";
        {
            QFile f(victim);
            QVERIFY(f.open(QIODevice::WriteOnly) && f.write(precious) == precious.size());
        }
        std::vector<std::unique_ptr<Reaped>> others;
        QProcessEnvironment firstEnv = box.environment(QStringLiteral("first"));
        QProcessEnvironment laterEnv = box.environment(QStringLiteral("later"));
        const QString runtime = box.filePath(QStringLiteral("runtime"));

        if (forged || linked) {
            // The folder that holds the file is shared as /tmp is, for the
            // other user to plant a name in.
            QString shared = QFileInfo(file).path();
            QVERIFY(QDir().mkpath(shared));
            QVERIFY(QDir().mkpath(box.workDir(QStringLiteral("first"))));
            for (const QString &dir : {box.filePath(QString()), box.workDir(QStringLiteral("first"))})
                QVERIFY(::chmod(QFile::encodeName(dir).constData(), 0755) == 0);
            QVERIFY(::chmod(QFile::encodeName(shared).constData(), 01777) == 0);
            if (attack == Attack::LinkForPreviousLog) {
                QFile log(box.filePath(QStringLiteral("bin/ops_log.txt")));
                QVERIFY(log.open(QIODevice::WriteOnly));
            }
            if (forged) {
                QVERIFY(asOtherUser(others, "forgedstatus", file, box.tmpDir()));
                if (attack == Attack::ForgedStatusSharedFolder) {
                    // The same text as this user's (root's) own file: only the folder tells.
                    QVERIFY(QFile::remove(file));
                    QFile own(file);
                    QVERIFY(own.open(QIODevice::WriteOnly) && own.write(forgedStatus()) > 0);
                    own.close();
                    QVERIFY(::chmod(QFile::encodeName(shared).constData(), 0777) == 0);
                } else {
                    QVERIFY(::chmod(QFile::encodeName(shared).constData(), 0755) == 0);
                }
            } else {
                QVERIFY(asOtherUser(others, "victimlink", file, box.tmpDir(), victim));
                if (attack == Attack::LinkForWorkingFolderLog)
                    QVERIFY(QFile::remove(victim));
            }
        }
        switch (attack) {
        case Attack::RuntimeFolderAppears:
            firstEnv.remove(QStringLiteral("XDG_RUNTIME_DIR"));
            firstEnv.insert(QStringLiteral("HOME"), box.filePath(QStringLiteral("home-a")));
            laterEnv.insert(QStringLiteral("HOME"), box.filePath(QStringLiteral("home-b")));
            break;
        case Attack::RuntimeFolderGoes:
            laterEnv.remove(QStringLiteral("XDG_RUNTIME_DIR"));
            laterEnv.insert(QStringLiteral("TMPDIR"), box.filePath(QString()));
            break;
        case Attack::LongSocketPath: {
            const QString deep = box.filePath(QStringLiteral("deep/") + QString(60, QLatin1Char('h')));
            QVERIFY(QDir().mkpath(deep));
            firstEnv.insert(QLatin1String(platform::kInstanceRootVariable), deep);
            laterEnv.insert(QLatin1String(platform::kInstanceRootVariable), deep);
            const QString socket = deep + box.channelPath().mid(box.instanceRoot().size());
            for (QString *text : {&startLine, &statusError})
                text->replace(QStringLiteral("<file>"), socket)
                    .replace(QStringLiteral("<n>"), QString::number(QFile::encodeName(socket).size()));
            break;
        }
        case Attack::UnusableCheckLock:
        case Attack::UnusableClaimLock:
            QVERIFY(QDir().mkpath(box.instanceDir()));
            QVERIFY(::chmod(QFile::encodeName(box.instanceDir()).constData(), 0700) == 0);
            QVERIFY(QDir().mkdir(file));
            break;
        default:
            break;
        }

        QElapsedTimer clock;
        clock.start();
        QProcess *first = nullptr;
        if (!forged) {
            first = box.startWith(QStringLiteral("first"), firstEnv);
            // Up, or ended; and the row's line said, which comes once the
            // program gets to the file.
            QByteArray err;
            const auto done = [&] {
                const bool up = startExit >= 0 ? first->state() == QProcess::NotRunning : err.contains(kReadyLine);
                return up && (startLine.isEmpty() || err.contains(startLine.toLocal8Bit()));
            };
            while (!done() && clock.elapsed() < kRowAnswerMs) {
                first->waitForReadyRead(20);
                err += first->readAllStandardError();
            }
            err += first->readAllStandardError();
            qInfo("the first start took %lld ms", clock.elapsed());
            QVERIFY2(done(), err.constData());
            if (startExit >= 0) {
                QCOMPARE(first->exitCode(), startExit);
                QCOMPARE(box.notices(QStringLiteral("first")), QStringList());
            }
            first->setReadChannel(QProcess::StandardError);
        }

        // Connections of this user that never say anything, held open.
        std::vector<platform::ChannelHandle> idle;
        const auto closeIdle = qScopeGuard([&idle] {
            for (platform::ChannelHandle channel : idle)
                platform::closeChannel(channel);
        });
        if (attack == Attack::IdleCallers) {
            const QByteArray previousRoot = qgetenv(platform::kInstanceRootVariable);
            qputenv(platform::kInstanceRootVariable, box.instanceRoot().toLocal8Bit());
            for (int i = 0; i < 20; ++i)
                idle.push_back(platform::connectChannel(instancechannel::channelName(), 2000));
            qputenv(platform::kInstanceRootVariable, previousRoot);
            QVERIFY(std::none_of(idle.begin(), idle.end(),
                                 [](platform::ChannelHandle c) { return c == platform::kNoChannel; }));
        }

        const std::vector<Run> runs = askStatus(box.programPath(), laterEnv, 1);
        qInfo("--status took %lld ms", runs[0].tookMs);
        QCOMPARE(runs[0].out, statusLine + QLatin1Char('\n'));
        QCOMPARE(runs[0].exitCode, statusCode);
        if (!statusError.isEmpty())
            QVERIFY2(runs[0].err.contains(statusError), qPrintable(runs[0].err));
        QVERIFY2(runs[0].tookMs < kRowAnswerMs, qPrintable(QString::number(runs[0].tookMs)));

        if (startExit < 0) {
            // A later start reaches the running instance.
            clock.restart();
            QProcess *later = box.startWith(QStringLiteral("later"), laterEnv);
            QVERIFY(later->waitForFinished(kRowAnswerMs));
            qInfo("the later start took %lld ms", clock.elapsed());
            QCOMPARE(later->exitCode(), 0);
            QCOMPARE(box.notices(QStringLiteral("later")), QStringList());
            QVERIFY(waitForLine(*first, kShownLine, 5000));
        }
        if (attack == Attack::LinkForWorkingFolderLog) {
            QVERIFY2(!QFileInfo::exists(victim), "the program made a file where another user's link points");
            QVERIFY(QFileInfo(file).isSymLink());
        } else if (linked) {
            QFile f(victim);
            QVERIFY(f.open(QIODevice::ReadOnly));
            QCOMPARE(f.readAll(), precious);
            QVERIFY(QFileInfo(file).isSymLink());
        }
    }

    // When the system lets the running instance take no more callers (here it
    // may open no more files), it stops listening: callers are told at once
    // that no instance answers, instead of waiting out their time in a queue
    // that nobody empties. They then answer from the status file, which the
    // instance wrote before (it runs, without a display).
    void callersAreToldAtOnceWhenTheInstanceCanServeNoMore()
    {
        Sandbox box;
        QVERIFY(box.ok());
        QProcess *first = box.start(QStringLiteral("first"));
        QVERIFY(waitReady(first));
        first->setReadChannel(QProcess::StandardError);
        // Descriptors 0 to 2 and more are open: any new one is refused.
        const rlimit noMoreFiles {3, 3};
        QVERIFY(::prlimit(pid_t(first->processId()), RLIMIT_NOFILE, &noMoreFiles, nullptr) == 0);

        const QProcessEnvironment env = box.environment(QStringLiteral("later"));
        // The accept that waits already holds the descriptor for the next
        // caller, who is answered; the next accept fails.
        askStatus(box.programPath(), env, 1);
        QVERIFY(waitForLine(*first, "The channel for later starts failed", 5000));
        QStringList took;
        for (const Run &run : askStatus(box.programPath(), env, 3)) {
            QCOMPARE(run.out, QStringLiteral("no display\n"));
            QCOMPARE(run.exitCode, 1);
            took << QString::number(run.tookMs);
        }
        qInfo("--status took %s ms", qPrintable(took.join(QLatin1Char(' '))));
        for (const QString &ms : took)
            QVERIFY2(ms.toLongLong() < kStartAllowanceMs, qPrintable(took.join(QLatin1Char(' '))));
        QCOMPARE(first->state(), QProcess::Running);
    }

    // The running instance reads a request no longer than a word: a longer
    // line is dropped unanswered, a short one is answered as ever.
    void anOverlongRequestIsDroppedUnanswered()
    {
        Sandbox box;
        QVERIFY(box.ok());
        QProcess *first = box.start(QStringLiteral("first"));
        QVERIFY(waitReady(first));
        const QByteArray previousRoot = qgetenv(platform::kInstanceRootVariable);
        qputenv(platform::kInstanceRootVariable, box.instanceRoot().toLocal8Bit());
        const auto restore = qScopeGuard([&previousRoot] {
            qputenv(platform::kInstanceRootVariable, previousRoot);
        });
        const auto ask = [](const std::string &request, std::string *answer) {
            const platform::ChannelHandle channel =
                platform::connectChannel(instancechannel::channelName(), instancechannel::kAnswerTimeoutMs);
            const bool answered = channel != platform::kNoChannel && platform::writeChannel(channel, request)
                                  && platform::readChannelLine(channel, answer, instancechannel::kAnswerTimeoutMs);
            platform::closeChannel(channel);
            return answered;
        };
        std::string answer;
        QVERIFY(ask("status\n", &answer));
        QCOMPARE(QString::fromStdString(answer), QStringLiteral("1\tno display"));
        QVERIFY(!ask("status" + std::string(200, ' ') + "\n", &answer));
        QCOMPARE(first->state(), QProcess::Running);
    }

    // An instance killed outright leaves nothing that stops the next start,
    // which runs and is then itself guarded against a further start.
    void killedInstanceLeavesNoGuard()
    {
        Sandbox box;
        QVERIFY(box.ok());
        QProcess *killed = box.start(QStringLiteral("a"));
        QVERIFY(waitReady(killed));
        killed->kill();
        QVERIFY(killed->waitForFinished(5000));
        // Nothing of the guard in the toolkit's temporary folder, where anyone
        // sharing it could take the names first.
        QCOMPARE(QDir(box.tmpDir()).entryList({QStringLiteral("qipc_*")}, QDir::System | QDir::Files), QStringList());

        QProcess *next = box.start(QStringLiteral("b"));
        QVERIFY(waitReady(next));
        next->setReadChannel(QProcess::StandardError);
        QCOMPARE(next->state(), QProcess::Running);

        // Refused: the running one shows its window instead.
        QProcess *refused = box.start(QStringLiteral("c"));
        QVERIFY(refused->waitForFinished(30000));
        QCOMPARE(refused->exitCode(), 0);
        QVERIFY(!refused->readAllStandardError().contains(kReadyLine));
        QVERIFY(waitForLine(*next, kShownLine, 5000));
    }

    // System V objects are keyed by 16 bits of a file's inode, so another
    // program's segment and semaphore can have the keys the files of the
    // instance folder give. This process holds such objects, keyed by the
    // files the guard would use if it were made of the toolkit's objects (the
    // segment's held open, the semaphore taken): the program is not misled
    // into calling itself a second start, nor made to wait.
    void foreignObjectsUnderTheFoldersKeysAreNoGuard()
    {
        Sandbox box;
        QVERIFY(box.ok());
        const QString folder = box.instanceDir();
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        QSharedMemory segment;
        segment.setNativeKey(folder + QStringLiteral("/SystemObject.key"));
        // Another program's object under that key may already be there, as
        // one left behind: held open, it does just as well.
        if (!segment.create(1)) {
            QCOMPARE(segment.error(), QSharedMemory::AlreadyExists);
            segment.attach();
        }
        const QByteArray tmp = qgetenv("TMPDIR");
        qputenv("TMPDIR", QFile::encodeName(folder));
        QSystemSemaphore semaphore(QString::fromLatin1(kInstanceSemaphoreKey), 0, QSystemSemaphore::Create);
        // Made by the first operation on it, and taken by the second.
        QVERIFY(semaphore.release());
        QVERIFY(semaphore.acquire());
        if (tmp.isNull())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", tmp);

        QProcess *first = box.start(QStringLiteral("first"));
        QVERIFY(waitReady(first));
        first->setReadChannel(QProcess::StandardError);
        QProcess *later = box.start(QStringLiteral("later"));
        QVERIFY(later->waitForFinished(30000));
        QCOMPARE(later->exitCode(), 0);
        QVERIFY(waitForLine(*first, kShownLine, 5000));
    }

    // The guard's lock files are closed on exec: a program the launcher
    // starts would otherwise hold the claim after the instance has ended.
    // Read from the running instance's own descriptors (/proc/<pid>/fdinfo),
    // since the launcher's GLib closes them in what it starts anyway and no
    // started program could tell.
    void lockFilesAreClosedOnExec()
    {
        Sandbox box;
        QVERIFY(box.ok());
        QProcess *first = box.start(QStringLiteral("first"));
        QVERIFY(waitReady(first));
        // Both stay open for as long as the instance runs.
        const QString fds = QStringLiteral("/proc/%1/fd").arg(first->processId());
        QStringList locks;
        for (const QString &fd : QDir(fds).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System)) {
            const QString target = QFileInfo(fds + QLatin1Char('/') + fd).symLinkTarget();
            if (!target.endsWith(QLatin1String(".lock")))
                continue;
            locks << QFileInfo(target).fileName();
            QFile info(QStringLiteral("/proc/%1/fdinfo/%2").arg(first->processId()).arg(fd));
            QVERIFY(info.open(QIODevice::ReadOnly));
            const QByteArray text = info.readAll();
            const int at = text.indexOf("flags:");
            QVERIFY(at >= 0);
            bool ok = false;
            const int flags = text.mid(at + 6, text.indexOf('\n', at) - at - 6).trimmed().toInt(&ok, 8);
            QVERIFY(ok);
            QVERIFY2(flags & O_CLOEXEC, qPrintable(target + QStringLiteral(" flags ") + QString::number(flags, 8)));
        }
        locks.sort();
        QCOMPARE(locks, (QStringList{QStringLiteral("SystemObject.lock"), QStringLiteral("oskavrel.lock")}));
    }

    // The first start in a working directory leaves an empty marker there;
    // a start from another directory makes its own.
    void firstRunMarker()
    {
        Sandbox box;
        QVERIFY(box.ok());
        for (const QString &dir : {QStringLiteral("one"), QStringLiteral("two")}) {
            const QString marker = box.workDir(dir) + QStringLiteral("/quarnel.txt");
            QProcess *p = box.start(dir);
            QVERIFY(waitReady(p));
            QTRY_VERIFY(QFile::exists(marker));
            QCOMPARE(QFileInfo(marker).size(), 0);
            p->kill();
            QVERIFY(p->waitForFinished(5000));
        }
    }
};

int main(int argc, char *argv[])
{
    if (argc == 4 && std::strcmp(argv[1], "--as-other-user") == 0)
        return actAsOtherUser(argv[2], argv[3]);
    QCoreApplication app(argc, argv);
    TestInstance test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_instance.moc"

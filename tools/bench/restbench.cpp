// Prints what the program costs while it waits: the whole program running
// with its port open and no traffic, for 60 s by default.
//
//   restbench [seconds] [--no-display] [--program PATH]
//
// It runs the real program from a copy in a private folder, with a private
// VANTOR_PORTS where display-sim plays the display on COM1 (so the port is
// found and stays open), under Xvfb with trayer as the notification area when
// both are installed, otherwise on the offscreen platform. With --no-display
// the ports folder stays empty: the program finds no display, its notice is
// dismissed with xdotool as a user would (Xvfb, trayer and xdotool needed),
// and it waits with the link closed. --program measures another build of the
// program (its link library beside it), to compare two builds in turns. After the start has settled it prints,
// for the program's process:
//   - CPU seconds per wall second (from /proc/PID/task/*/schedstat),
//   - wake-ups per second (voluntary + involuntary context switches summed
//     over /proc/PID/task/*/status),
//   - resident memory at the end (VmRSS) and at its peak (VmHWM).
// Every process it starts is ended before it returns.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include "tests/fixtures/programsandbox.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace {

constexpr int kDefaultSeconds = 60;
// Start-up work (catalogue, probe, first paint) that is not the cost at rest.
constexpr int kSettleMs = 5000;
constexpr double kCpuGoal = 0.005;
constexpr double kMemoryGoalMb = 80;

int fail(const QString &message)
{
    std::fprintf(stderr, "restbench: %s\n", qPrintable(message));
    return 1;
}

// Time on a CPU of all the process's threads, in seconds. The scheduler counts
// it in nanoseconds (schedstat); utime and stime count clock ticks of 10 ms,
// too coarse for a program at rest, and are the fallback on a kernel without
// scheduler statistics. Threads that ended take theirs with them.
bool cpuInNanoseconds()
{
    return QFile::exists("/proc/self/schedstat");
}

// The folders of the process's threads, /proc/PID/task/TID.
QStringList tasksOf(qint64 pid)
{
    const QString tasks = QString("/proc/%1/task").arg(pid);
    QStringList folders;
    for (const QString &task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        folders << tasks + "/" + task;
    return folders;
}

double cpuSeconds(qint64 pid)
{
    if (cpuInNanoseconds()) {
        double total = 0;
        for (const QString &task : tasksOf(pid)) {
            QFile schedstat(task + "/schedstat");
            if (schedstat.open(QIODevice::ReadOnly))
                total += schedstat.readAll().split(' ').first().toDouble() / 1e9;
        }
        return total;
    }
    QFile stat(QString("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = stat.readAll();
    // The command name may hold spaces: fields are counted after its ')'.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    const double ticks = fields.at(11).toDouble() + fields.at(12).toDouble();  // fields 14 and 15
    return ticks / double(sysconf(_SC_CLK_TCK));
}

// A "Name: value" field of a status file, as a number.
qint64 statusField(const QString &path, const QByteArray &name)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (line.startsWith(name + ':'))
            return line.mid(name.size() + 1).trimmed().split(' ').first().toLongLong();
    }
    return 0;
}

// Context switches of every thread of the process so far. Threads that ended
// take theirs with them, so the program's threads should live the whole run.
qint64 contextSwitches(qint64 pid)
{
    qint64 total = 0;
    for (const QString &task : tasksOf(pid)) {
        const QString status = task + "/status";
        total += statusField(status, "voluntary_ctxt_switches") + statusField(status, "nonvoluntary_ctxt_switches");
    }
    return total;
}

int threadCount(qint64 pid)
{
    return tasksOf(pid).size();
}

// Starts Xvfb on a free display and trayer on it; the display's name, or empty.
QString startDesktop(Reaped &xvfb, Reaped &trayer)
{
    const QString xvfbPath = QStandardPaths::findExecutable("Xvfb");
    const QString trayerPath = QStandardPaths::findExecutable("trayer");
    if (xvfbPath.isEmpty() || trayerPath.isEmpty())
        return QString();
    for (int n = 71; n < 120; ++n) {
        if (QFile::exists(QString("/tmp/.X%1-lock").arg(n)) || QFile::exists(QString("/tmp/.X11-unix/X%1").arg(n)))
            continue;
        const QString display = QString(":%1").arg(n);
        // At 96 dpi, a desktop at 100 %: Xvfb's own 100 would scale the program by 100/96.
        xvfb.process.start(xvfbPath, {display, "-screen", "0", "1024x768x24", "-dpi", "96", "-nolisten", "tcp"});
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 10000 && xvfb.process.state() != QProcess::NotRunning
               && !QFile::exists(QString("/tmp/.X11-unix/X%1").arg(n)))
            xvfb.process.waitForFinished(50);
        if (xvfb.process.state() == QProcess::NotRunning)
            continue;  // taken meanwhile: try the next
        if (xvfb.process.waitForFinished(300))
            continue;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", display);
        trayer.process.setProcessEnvironment(env);
        trayer.process.start(trayerPath, {"--edge", "top", "--align", "right", "--widthtype", "pixel", "--width",
                                          "120", "--heighttype", "pixel", "--height", "32"});
        // Its notification area is announced at once; it ending means no area.
        if (trayer.process.waitForFinished(1000))
            return QString();
        return display;
    }
    return QString();
}

// Presses Return in the program's notice (its window titled exactly like the
// program, the shell's title carrying the version): false when none showed.
bool dismissNotice(const QString &display, qint64 pid)
{
    const QString xdotool = QStandardPaths::findExecutable("xdotool");
    if (xdotool.isEmpty() || display.isEmpty())
        return false;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", display);
    const auto run = [&](const QStringList &arguments) {
        QProcess tool;
        tool.setProcessEnvironment(env);
        tool.start(xdotool, arguments);
        tool.waitForFinished(10000);
        return QString::fromLocal8Bit(tool.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    };
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < kStartTimeoutMs) {
        const QStringList windows = run({"search", "--onlyvisible", "--pid", QString::number(pid), "--name",
                                         "^Vantor Assistant$"});
        if (!windows.isEmpty()) {
            run({"windowfocus", "--sync", windows.first()});
            run({"key", "Return"});
            return true;
        }
        QThread::msleep(200);
    }
    return false;
}

}  // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QStringList arguments = app.arguments().mid(1);
    const bool noDisplay = arguments.removeAll("--no-display") > 0;
    QString program = QString::fromLocal8Bit(VANTOR_PROGRAM);
    const int programAt = arguments.indexOf("--program");
    if (programAt >= 0) {
        program = arguments.value(programAt + 1);
        arguments.erase(arguments.begin() + programAt, arguments.begin() + std::min(programAt + 2, int(arguments.size())));
    }
    const int seconds = arguments.isEmpty() ? kDefaultSeconds : arguments.first().toInt();
    if (seconds <= 0)
        return fail("the number of seconds must be positive");

    // The desktop outlives the sandbox, which ends the program first.
    Reaped xvfb;
    Reaped trayer;
    const QString display = startDesktop(xvfb, trayer);

    ProgramSandbox sandbox(program);
    if (!sandbox.ok())
        return fail("cannot copy the program");

    // A later start in the same working directory: the window stays hidden
    // and only the tray icon shows, as for most of the program's life.
    QDir().mkpath(sandbox.workDir("rest"));
    QFile(sandbox.workDir("rest") + "/quarnel.txt").open(QIODevice::WriteOnly);

    QProcess *sim = nullptr;
    if (!noDisplay) {
        sim = sandbox.startDisplaySim(DISPLAY_SIM, {"--no-stdin"});
        if (!sim)
            return fail("display-sim did not start");
    } else if (display.isEmpty() || QStandardPaths::findExecutable("xdotool").isEmpty()) {
        return fail("--no-display needs Xvfb, trayer and xdotool to dismiss the program's notice");
    }

    const QString errorFile = sandbox.filePath("program.err");
    QProcess &assistant = *sandbox.start("rest", "C", display, errorFile);
    if (!assistant.waitForStarted(kStartTimeoutMs))
        return fail("the program did not start");
    if (sim && !waitForLine(*sim, "sent answer", kStartTimeoutMs))
        return fail("the program never probed the simulator");
    if (noDisplay && !dismissNotice(display, assistant.processId()))
        return fail("the program showed no notice that it found no display");
    assistant.waitForFinished(kSettleMs);  // returns false while the program runs
    const qint64 pid = assistant.processId();
    if (assistant.state() != QProcess::Running) {
        QFile err(errorFile);
        err.open(QIODevice::ReadOnly);
        const bool crashed = assistant.exitStatus() != QProcess::NormalExit;
        return fail(QString("the program ended during its start (%1) on display \"%2\":\n%3")
                        .arg(crashed ? QString("crashed") : QString("status %1").arg(assistant.exitCode()))
                        .arg(display.isEmpty() ? QString("offscreen") : display)
                        .arg(QString::fromLocal8Bit(err.readAll())));
    }

    const double cpuStart = cpuSeconds(pid);
    const qint64 switchesStart = contextSwitches(pid);
    const int threadsStart = threadCount(pid);
    QElapsedTimer wall;
    wall.start();
    assistant.waitForFinished(seconds * 1000);
    const double elapsed = wall.elapsed() / 1000.0;
    const double cpuEnd = cpuSeconds(pid);
    const double cpu = cpuEnd - cpuStart;
    const qint64 switches = contextSwitches(pid) - switchesStart;
    const QString status = QString("/proc/%1/status").arg(pid);
    const double rssMb = statusField(status, "VmRSS") / 1024.0;
    const double hwmMb = statusField(status, "VmHWM") / 1024.0;
    if (assistant.state() != QProcess::Running)
        return fail("the program ended during the measurement");

    std::printf("cost at rest: %s, %.1f s, %s\n",
                noDisplay ? "no display found, the link closed" : "the program with its port open, no traffic", elapsed,
                display.isEmpty() ? "offscreen platform (Xvfb or trayer missing)"
                                  : qPrintable("Xvfb " + display + " with trayer"));
    if (cpuStart < 0 || cpuEnd < 0)
        return fail("cannot read the program's CPU time");
    // The milliseconds and the source, so that a figure below one clock tick
    // per run can be told from one read in ticks.
    std::printf("  CPU        %.6f s per s   (goal < %.3f; %.2f ms in %.1f s, %s)\n", cpu / elapsed, kCpuGoal,
                cpu * 1000, elapsed,
                cpuInNanoseconds() ? "schedstat, nanoseconds"
                                   : qPrintable(QString("stat, clock ticks of %1 ms").arg(1000 / sysconf(_SC_CLK_TCK))));
    std::printf("  wake-ups   %.1f per s      (context switches, %d threads)\n", switches / elapsed,
                threadsStart);
    std::printf("  resident   %.1f MB now, %.1f MB at peak   (goal < %.0f MB)\n", rssMb, hwmMb, kMemoryGoalMb);
    if (threadCount(pid) != threadsStart)
        std::printf("  note: the thread count changed (%d -> %d); the wake-ups and CPU time of ended\n"
                    "        threads are missing\n",
                    threadsStart, threadCount(pid));
    return 0;
}

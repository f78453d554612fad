// Prints how long the program takes at start to find the display: from its
// "searching" line to its "display found" line, the median (and the range)
// of a number of starts (default 5), for each of these PCs:
//   - 0, 2 and 6 silent ports numbered below the display's, with the
//     display's port found there before (setting.ini's [Port] LastFound) or not;
//   - 6 silent ports of which the first takes 30 s to open (a Bluetooth serial
//     port on Windows can), through the slowopen shim loaded with LD_PRELOAD.
//
//   bringupbench [starts]
//
// Each start runs the real program (offscreen, from a copy in a private
// folder, with a private VANTOR_PORTS) against display-sim: silent
// simulators (--no-answer) on COM1 and up, the display answering at once on
// the port after them. Every process is ended before the next start.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "tests/fixtures/programsandbox.h"
#include "tests/fixtures/settingsfile.h"

namespace {

constexpr int kDefaultStarts = 5;
constexpr int kSlowOpenMs = 30000;
constexpr int kFoundTimeoutMs = 20000;

struct Case {
    const char *name;
    int silentPorts;
    bool lastFound;
    bool slowOpen;
};

const Case kCases[] = {
    {"no other port", 0, false, false},
    {"2 silent ports before it", 2, false, false},
    {"6 silent ports before it", 6, false, false},
    {"no other port, its port last-found", 0, true, false},
    {"2 silent ports, its port last-found", 2, true, false},
    {"6 silent ports, its port last-found", 6, true, false},
    {"6 silent ports, COM1's open takes 30 s", 6, false, true},
};

int fail(const QString &message)
{
    std::fprintf(stderr, "bringupbench: %s\n", qPrintable(message));
    return 1;
}

// Reads the program's error output until a line containing `text`; the
// moment it arrived, on `clock`, or -1.
qint64 lineAt(QProcess &program, const QByteArray &text, const QElapsedTimer &clock, int timeoutMs)
{
    const qint64 until = clock.elapsed() + timeoutMs;
    QByteArray pending;
    while (clock.elapsed() < until && program.state() != QProcess::NotRunning) {
        program.waitForReadyRead(5);
        pending += program.readAllStandardError();
        for (int end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n')) {
            const QByteArray line = pending.left(end);
            pending.remove(0, end + 1);
            if (line.contains(text)) {
                program.setProperty("rest", pending);
                return clock.elapsed();
            }
        }
    }
    return -1;
}

// One start: the milliseconds from "searching" to "display found", or -1.
qint64 oneStart(const Case &c, QString *error)
{
    ProgramSandbox sandbox(VANTOR_PROGRAM);
    if (!sandbox.ok()) {
        *error = "cannot copy the program";
        return -1;
    }
    for (int n = 1; n <= c.silentPorts; ++n) {
        if (!sandbox.startDisplaySim(DISPLAY_SIM, {"--no-stdin", "--no-answer"}, n)) {
            *error = QString("display-sim did not start on COM%1").arg(n);
            return -1;
        }
    }
    const int displayPort = c.silentPorts + 1;
    if (!sandbox.startDisplaySim(DISPLAY_SIM, {"--no-stdin"}, displayPort)) {
        *error = "the display's simulator did not start";
        return -1;
    }
    if (c.lastFound) {
        writeSetting("Port/LastFound", QString("COM%1").arg(displayPort), sandbox.settingsPath());
        writeSetting("Port/LastFoundDevice", QFileInfo(sandbox.portPath(displayPort)).canonicalFilePath(),
                     sandbox.settingsPath());
    }
    QProcessEnvironment env = sandbox.environment("bringup");
    if (c.slowOpen) {
        env.insert("LD_PRELOAD", SLOW_OPEN_SHIM);
        env.insert("VANTOR_SLOW_OPEN", QString("%1:%2").arg(sandbox.portPath(1)).arg(kSlowOpenMs));
    }
    QElapsedTimer clock;
    clock.start();
    QProcess *program = sandbox.startWith("bringup", env);
    const qint64 searching = lineAt(*program, "Display search at start: searching", clock, kStartTimeoutMs);
    if (searching < 0) {
        *error = "the program never began its search";
        return -1;
    }
    // The line may already be in what was read with the first.
    const QByteArray rest = program->property("rest").toByteArray();
    qint64 found = -1;
    if (rest.contains("Display search at start: display found"))
        found = searching;
    else
        found = lineAt(*program, "Display search at start: display found", clock, kFoundTimeoutMs);
    if (found < 0) {
        *error = "the program did not find the display";
        return -1;
    }
    return found - searching;
}

}  // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int starts = argc > 1 ? QString(argv[1]).toInt() : kDefaultStarts;
    if (starts <= 0)
        return fail("the number of starts must be positive");

    std::printf("bring-up, \"searching\" -> \"display found\", median of %d starts (min - max):\n", starts);
    for (const Case &c : kCases) {
        std::vector<qint64> ms;
        for (int i = 0; i < starts; ++i) {
            QString error;
            const qint64 took = oneStart(c, &error);
            if (took < 0)
                return fail(QString("%1: %2").arg(c.name, error));
            ms.push_back(took);
        }
        std::sort(ms.begin(), ms.end());
        const double median = ms.size() % 2 ? ms[ms.size() / 2] : (ms[ms.size() / 2 - 1] + ms[ms.size() / 2]) / 2.0;
        std::printf("  %-40s %7.0f ms   (%lld - %lld)\n", c.name, median, static_cast<long long>(ms.front()),
                    static_cast<long long>(ms.back()));
        std::fflush(stdout);
    }
    return 0;
}

// Prints how long a launch request takes: from the first byte of the request's
// frame leaving the display simulator to the requested program's process
// starting, over a number of requests (default 20): median and maximum. The
// time from the frame's last byte is printed beside it; it is negative when
// the program starts while the frame's zero fill is still on the line.
//
//   launchbench [requests]
//
// It runs the real program (offscreen, from a copy in a private folder, with a
// private VANTOR_PORTS) against display-sim on COM1. The requested program is
// a desktop entry that starts launchmark, which stamps the moment it runs. The
// first byte leaves when the request is handed to the simulator: its line is
// idle then, so it starts sending at once (a short request's header, payload
// and trailer take about 3 ms on the line, the whole frame 22 ms). The last
// byte has left when the simulator reports the request sent. Requests
// are spread at random over the listener's 500 ms pass, so the figures show
// the whole range a user meets. Both processes are ended before it returns.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QThread>

#include "tests/fixtures/programsandbox.h"
#include "tests/fixtures/settingsfile.h"
#include "tests/fixtures/testfiles.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

constexpr int kDefaultRequests = 20;
constexpr int kLaunchTimeoutMs = 5000;
// The listener serves at most one request every 500 ms. Requests here come
// at random moments at least one pass apart, as a person at the display sends
// them, so each finds the listener idle.
constexpr int kPassMs = 500;
const char *const kProgramName = "Mark";

qint64 steadyNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int fail(const QString &message)
{
    std::fprintf(stderr, "launchbench: %s\n", qPrintable(message));
    return 1;
}

// The stamps launchmark has written so far; a line counts once its line feed is there.
QList<QByteArray> marks(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray text = file.readAll();
    QList<QByteArray> lines = text.left(text.lastIndexOf('\n') + 1).split('\n');
    lines.removeLast();
    return lines;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int requests = argc > 1 ? QString(argv[1]).toInt() : kDefaultRequests;
    if (requests <= 0)
        return fail("the number of requests must be positive");

    ProgramSandbox sandbox(VANTOR_PROGRAM);
    if (!sandbox.ok())
        return fail("cannot copy the program");
    const QString marksPath = sandbox.filePath("marks.txt");
    if (!writeDesktopEntry(sandbox.menuDir() + "/mark.desktop", kProgramName,
                           QString("\"%1\" \"%2\"").arg(LAUNCH_MARK, marksPath)))
        return fail("cannot write the menu entry");
    writeSetting("AppName/app0", kProgramName, sandbox.settingsPath());

    QProcess *sim = sandbox.startDisplaySim(DISPLAY_SIM);
    if (!sim)
        return fail("display-sim did not start");

    sandbox.start("launch", "C", QString(), QProcess::nullDevice());
    if (!waitForLine(*sim, "sent answer", kStartTimeoutMs))
        return fail("the program never probed the simulator (is another instance running?)");
    // The listener starts right after the probe; give it its first pass.
    QThread::msleep(kPassMs * 2);

    std::vector<double> fromFirstMs;
    std::vector<double> fromLastMs;
    for (int i = 0; i < requests; ++i) {
        QThread::msleep(kPassMs + QRandomGenerator::global()->bounded(kPassMs));
        const qint64 firstByteNs = steadyNs();
        sim->write(QByteArray(kProgramName) + '\n');
        if (!waitForLine(*sim, QByteArray("sent request \"#") + kProgramName, kLaunchTimeoutMs))
            return fail("the simulator did not send the request");
        const qint64 lastByteNs = steadyNs();
        qint64 startedNs = 0;
        const qint64 deadline = lastByteNs + qint64(kLaunchTimeoutMs) * 1000000;
        while (steadyNs() < deadline) {
            const QList<QByteArray> lines = marks(marksPath);
            if (lines.size() > i) {
                startedNs = lines.at(i).toLongLong();
                break;
            }
            QThread::msleep(1);
        }
        if (!startedNs)
            return fail(QString("request %1: the program was not started").arg(i + 1));
        fromFirstMs.push_back((startedNs - firstByteNs) / 1e6);
        fromLastMs.push_back((startedNs - lastByteNs) / 1e6);
    }

    std::printf("launch latency, request frame sent -> process started, %d requests:\n", requests);
    const auto print = [](const char *from, const std::vector<double> &ms) {
        std::printf("  from its %s byte:  median %.1f ms   max %.1f ms   min %.1f ms\n", from,
                    median(ms), *std::max_element(ms.begin(), ms.end()),
                    *std::min_element(ms.begin(), ms.end()));
    };
    print("first", fromFirstMs);
    print("last ", fromLastMs);
    return 0;
}

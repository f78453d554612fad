// A closed or failed link while the display keeps sending: the listener looks
// once a pass (500 ms) and the link log gains at most one line a pass, however
// many bytes the link saw before it closed.
#include <QRegularExpression>

#include <atomic>
#include <thread>
#include <fcntl.h>
#include <unistd.h>

#include "tests/fixtures/privatecopy.h"
#include "ui/interfacetexts.h"
#include "windowrig.h"

namespace {

constexpr int kMeasureMs = 3000;
constexpr int kPassMs = 500;
// A spinning listener burns about kMeasureMs of CPU; the idle program a few ms.
constexpr double kMaxCpu = 0.3;
// One line a pass, and a pass of slack at either end of the measurement.
constexpr int kMaxLogLines = kMeasureMs / kPassMs + 2;

QStringList linkLog()
{
    QFile file(QDir::currentPath() + "/opscontrol/debug_opscom.txt");
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
}

// Sends bytes that hold no frame header, a few every millisecond, from its
// own thread until it is destroyed. Writes never wait: bytes that nobody
// reads are dropped.
class Chatter
{
public:
    explicit Chatter(int fd)
        : worker([this, fd] {
              const QByteArray noise(12, char(0x5A));
              while (!stop) {
                  [[maybe_unused]] const ssize_t n = ::write(fd, noise.constData(), size_t(noise.size()));
                  QThread::msleep(1);
              }
          })
    {
    }
    ~Chatter()
    {
        stop = true;
        worker.join();
    }

private:
    std::atomic<bool> stop {false};
    std::thread worker;
};

struct Cost {
    double cpuSeconds;
    QStringList logLines;
};

// What the running program costs over kMeasureMs, the window's event loop included.
Cost measure()
{
    const int logBefore = linkLog().size();
    const double cpuBefore = processCpuSeconds();
    QElapsedTimer clock;
    clock.start();
    QTest::qWait(kMeasureMs);
    const Cost cost {processCpuSeconds() - cpuBefore, linkLog().mid(logBefore)};
    qInfo("closed link for %lld ms: %.3f s of CPU, %d lines of link log", clock.elapsed(), cost.cpuSeconds,
          int(cost.logLines.size()));
    return cost;
}

void verifyCheap(const Cost &cost)
{
    QVERIFY2(cost.cpuSeconds < kMaxCpu, qPrintable(QString("%1 s of CPU in %2 ms").arg(cost.cpuSeconds).arg(kMeasureMs)));
    QVERIFY2(cost.logLines.size() <= kMaxLogLines, qPrintable(cost.logLines.mid(0, 20).join('\n')));
    // The listener still makes its passes, and each says why it read nothing.
    QVERIFY2(!cost.logLines.filter(QRegularExpression("read handle\\[-?[0-9]+\\] is invalid")).isEmpty(), qPrintable(cost.logLines.join('\n')));
}

}  // namespace

class TestClosedLink : public QObject
{
    Q_OBJECT
private slots:
    void init()
    {
        // The link logs into "opscontrol" in the working directory when it exists.
        QVERIFY(QDir().mkpath(QDir::currentPath() + "/opscontrol"));
    }

    // COM1 answers the probe with the wrong word and goes on sending noise;
    // the scan gives up on it and finds no other port.
    void chatteringPortThatFailsTheProbeCostsOnePassEachInterval()
    {
        PortsFolder ports;
        PtyPeer display(ports.portPath(1));
        QVERIFY(display.isOpen());
        NoticeCloser notices;
        std::unique_ptr<Chatter> chatter;
        ProbeAnswerer answer(display, 15000, [&](PtyPeer &peer, const QByteArray &) {
            peer.write(textFrame("wrong"));
            chatter = std::make_unique<Chatter>(peer.fd());
        });
        MainWindow window;
        answer.join();
        QVERIFY(chatter);
        QVERIFY(!window.portFound);
        QVERIFY(notices.waitForCount(1, 5000));
        QCOMPARE(notices.texts().first(), textPortOpenFailed);

        verifyCheap(measure());
    }

    // A port action names a port that does not open while the display is
    // sending. The listener has just served a request and sleeps out its
    // pass, so bytes come in that it has not looked at when the link fails.
    void failedPortActionWhileTheDisplaySendsCostsOnePassEachInterval()
    {
        WindowRig rig;
        rig.open();
        QVERIFY(rig.display->write(textFrame("#Nobody")));
        QVERIFY(QTest::qWaitFor([] {
            QFile log(launcherLogPath());
            return log.open(QIODevice::ReadOnly) && log.readAll().contains("#Nobody");
        }, kServeTimeoutMs));
        Chatter chatter(rig.display->fd());
        QTest::qWait(100);
        const int noticesBefore = rig.notices.count();
        rig.window->reopenPort("COM9");
        QVERIFY(rig.notices.waitForCount(noticesBefore + 1, 5000));
        QCOMPARE(rig.notices.texts().last(), textPortOpenFailed);

        verifyCheap(measure());
    }
};

int main(int argc, char *argv[])
{
    // The interface texts are built as the program does before its first window.
    return privateCopyTestMain<TestClosedLink>(argc, argv, buildInterfaceTexts);
}

#include "tst_fault_closedlink.moc"

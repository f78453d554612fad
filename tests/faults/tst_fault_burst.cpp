// A burst of 20 launch requests within one second, against the real program.
// The listener serves at most one request per 500 ms pass and the ring holds
// 3000 bytes (11 whole frames); what arrives while the ring is full is dropped
// by design. So: the first 11 requests fit in the ring whatever the listener
// does and must each be served; no request is served twice; starts are at
// least a pass apart and in the order of the requests. Each requested program
// records the moment it began (launchmark), which is what is compared.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTest>
#include <QThread>

#include <algorithm>

#include "link/frame.h"
#include "tests/fixtures/displaypeer.h"
#include "tests/fixtures/programsandbox.h"
#include "tests/fixtures/ptypeer.h"
#include "tests/fixtures/settingsfile.h"
#include "tests/fixtures/testfiles.h"

namespace {

constexpr int kRequests = 20;
constexpr int kBurstMs = 1000;
constexpr int kRingFrames = 3000 / 256;  // whole frames the ring holds
constexpr qint64 kPassNs = 500 * 1000000LL;
// A start stamp lags its request's service by a fork and an exec, which varies
// on a loaded machine: gaps may shrink by this much.
constexpr qint64 kStampJitterNs = 100 * 1000000LL;
// The listener has nothing left to serve once no start came for this long.
constexpr int kQuietMs = 3000;

QString programName(int i) { return QString("P%1").arg(i, 2, 10, QChar('0')); }

// The request frame for `name`.
QByteArray requestFrame(const QString &name)
{
    return textFrame("#" + name);
}

}  // namespace

class TestBurst : public QObject
{
    Q_OBJECT
private slots:
    void burstIsServedOncePerPassAndNothingHeldIsLost()
    {
        ProgramSandbox box(QStringLiteral(PROGRAM_PATH), QStringLiteral(PLUGIN_DIR));
        QVERIFY(box.ok());
        const QString stamps = box.filePath("stamps");
        QVERIFY(QDir().mkpath(stamps));
        QList<QPair<QString, QString>> selection;
        for (int i = 0; i <= kRequests; ++i) {
            const QString name = programName(i);
            selection << qMakePair(QString("app%1").arg(i), name);
            QVERIFY(writeDesktopEntry(box.menuDir() + "/" + name + ".desktop", name,
                                      QString("\"%1\" \"%2/%3\"").arg(LAUNCH_MARK, stamps, name)));
        }
        writeSettingsGroup("AppName", selection, box.settingsPath());

        PtyPeer display(box.portPath(1));
        QVERIFY(display.isOpen());
        ProbeAnswerer answer(display, kStartTimeoutMs);
        QProcess *program = box.start("burst");
        const bool ready = waitReady(program);
        answer.join();
        QVERIFY(ready);
        QVERIFY(answer.probeSeen());
        QTest::qWait(1000);  // the listener's first pass

        // 20 requests, one every 50 ms, each paced like the line.
        QElapsedTimer burst;
        burst.start();
        for (int i = 0; i < kRequests; ++i) {
            while (burst.elapsed() < i * kBurstMs / kRequests)
                QThread::msleep(1);
            QVERIFY(display.writePaced(requestFrame(programName(i))));
        }
        QVERIFY2(burst.elapsed() < 2 * kBurstMs, "the burst took too long to send");

        // Wait until the starts have stopped coming.
        QStringList seen;
        QElapsedTimer quiet;
        quiet.start();
        while (quiet.elapsed() < kQuietMs) {
            QThread::msleep(100);
            const QStringList now = QDir(stamps).entryList(QDir::Files);
            if (now != seen) {
                seen = now;
                quiet.restart();
            }
        }

        struct Start {
            int request;
            qint64 ns;
        };
        QVector<Start> starts;
        for (int i = 0; i < kRequests; ++i) {
            QFile file(stamps + "/" + programName(i));
            if (!file.open(QIODevice::ReadOnly))
                continue;
            const QList<QByteArray> lines = file.readAll().trimmed().split('\n');
            QVERIFY2(lines.size() == 1, qPrintable(programName(i) + " was started more than once"));
            starts << Start {i, lines.first().toLongLong()};
        }
        std::sort(starts.begin(), starts.end(), [](const Start &a, const Start &b) { return a.ns < b.ns; });
        QStringList order;
        for (const Start &s : starts)
            order << programName(s.request);
        qInfo("served %d of %d requests: %s", int(starts.size()), kRequests, qPrintable(order.join(' ')));

        for (int i = 0; i < kRingFrames; ++i)
            QVERIFY2(order.contains(programName(i)), qPrintable(programName(i) + " was held by the link but lost"));
        for (int k = 1; k < starts.size(); ++k) {
            QVERIFY2(starts[k].request > starts[k - 1].request, "requests were served out of order");
            const qint64 gap = starts[k].ns - starts[k - 1].ns;
            QVERIFY2(gap >= kPassNs - kStampJitterNs,
                     qPrintable(QString("%1 started %2 ms after %3").arg(programName(starts[k].request))
                                    .arg(gap / 1e6).arg(programName(starts[k - 1].request))));
        }

        // What the full ring left behind does not block the next request.
        QVERIFY(display.writePaced(requestFrame(programName(kRequests))));
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(stamps + "/" + programName(kRequests)), 8000);
    }
};

QTEST_GUILESS_MAIN(TestBurst)
#include "tst_fault_burst.moc"

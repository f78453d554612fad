// Five starts of the real program at the same moment: exactly one runs, the
// others are refused and end with status 0. After the
// one that runs is killed outright (SIGKILL, nothing cleaned up), the same
// race again has exactly one winner.
#include <QTest>
#include <QThread>

#include "tests/fixtures/programsandbox.h"

namespace {

constexpr int kStarts = 5;
// Five programs starting at once on two cores, each with its toolkit.
constexpr int kSettleMs = 60000;
const char *const kRefusal = "Vantor Assistant|An instance has already been running.";

}  // namespace

class TestSimultaneousStarts : public QObject
{
    Q_OBJECT
private slots:
    void exactlyOneOfFiveRunsAndTheNextRunsAfterItIsKilled()
    {
        ProgramSandbox box(QStringLiteral(PROGRAM_PATH), QStringLiteral(PLUGIN_DIR));
        QVERIFY(box.ok());
        for (int round = 0; round < 2; ++round) {
            QVector<QProcess *> starts;
            QStringList names;
            for (int i = 0; i < kStarts; ++i) {
                names << QString("round%1-%2").arg(round).arg(i);
                starts << box.start(names.last());
            }

            // Wait until all but one have ended.
            QElapsedTimer clock;
            clock.start();
            const auto running = [&] {
                int n = 0;
                for (QProcess *p : starts)
                    n += p->state() != QProcess::NotRunning;
                return n;
            };
            while (running() > 1 && clock.elapsed() < kSettleMs) {
                for (QProcess *p : starts)
                    p->waitForFinished(20);
            }
            QCOMPARE(running(), 1);

            QProcess *winner = nullptr;
            for (int i = 0; i < kStarts; ++i) {
                QProcess *p = starts[i];
                if (p->state() != QProcess::NotRunning) {
                    winner = p;
                    continue;
                }
                QCOMPARE(p->exitStatus(), QProcess::NormalExit);
                QCOMPARE(p->exitCode(), 0);
                // Refused with the notice, or, once the winner answers on its
                // channel, by the winner showing its window, which ends the
                // start without one.
                const QStringList notices = box.notices(names[i]);
                QVERIFY2(notices.isEmpty() || notices == QStringList{kRefusal}, qPrintable(notices.join('\n')));
                QVERIFY(!p->readAllStandardError().contains(kReadyLine));
            }
            QVERIFY(waitReady(winner));
            // It stays up: a later look finds it still the only one.
            QThread::msleep(500);
            QCOMPARE(winner->state(), QProcess::Running);

            winner->kill();
            QVERIFY(winner->waitForFinished(5000));
            QCOMPARE(winner->exitStatus(), QProcess::CrashExit);
        }
    }
};

QTEST_GUILESS_MAIN(TestSimultaneousStarts)
#include "tst_fault_starts.moc"

// The presence probe against the display simulator on a pty.
#include <QElapsedTimer>
#include <QtTest>

#include "link/opscom.h"
#include "messages/hextext.h"
#include "messages/textlink.h"
#include "tests/fixtures/displaypeer.h"
#include "tests/fixtures/ptypeer.h"
#include "tests/fixtures/simprocess.h"

namespace {
constexpr int kPort = 3;
const QString kPortName = QStringLiteral("COM3");

}

class TestProbe : public QObject
{
    Q_OBJECT

private slots:
    void findsAnswer_data();
    void findsAnswer();
    void rejectsAnythingButTheWord_data();
    void rejectsAnythingButTheWord();
    void dropsLaunchRequestWhileProbing();
    void findsAnAnswerWhoseFillIsCutShort_data();
    void findsAnAnswerWhoseFillIsCutShort();

private:
    // Runs the probe against a simulator started with `options`.
    bool probe(SimProcess &sim, qint64 *elapsedMs);

    PortsFolder ports;
    OPSCOM link;
};

bool TestProbe::probe(SimProcess &sim, qint64 *elapsedMs)
{
    if (!sim.waitReady() || link.Open(kPortName) != 0)
        return false;
    OpenPort open{link};
    QElapsedTimer clock;
    clock.start();
    const bool found = probeDisplay(&link);
    *elapsedMs = clock.elapsed();
    return found;
}

void TestProbe::findsAnswer_data()
{
    QTest::addColumn<int>("answerDelayMs");
    QTest::addColumn<int>("minMs");
    QTest::addColumn<int>("maxMs");

    // Taken as soon as its frame is complete, not after a fixed wait.
    QTest::newRow("answer at once") << 0 << 0 << 400;
    // Starts arriving about 1.85 s into the receive loop, paced like the line.
    QTest::newRow("answer late in the loop") << 2350 << 2250 << 3500;
}

void TestProbe::findsAnswer()
{
    QFETCH(int, answerDelayMs);
    QFETCH(int, minMs);
    QFETCH(int, maxMs);

    SimProcess sim(ports.portPath(kPort),
                   {"--no-stdin", "--answer-delay", QString::number(answerDelayMs)});
    qint64 elapsed = 0;
    QVERIFY2(probe(sim, &elapsed), sim.output().constData());
    QVERIFY2(elapsed >= minMs && elapsed <= maxMs, QByteArray::number(elapsed).constData());
}

void TestProbe::rejectsAnythingButTheWord_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("answer");

    const QString word = QString::fromLatin1(kProbeWord);
    QTest::newRow("other letter case") << QStringList{"--answer", word.toUpper()} << word.toUpper();
    QTest::newRow("trailing space") << QStringList{"--answer", word + " "} << word + " ";
    QTest::newRow("longer") << QStringList{"--answer", word + "s"} << word + "s";
    QTest::newRow("silence") << QStringList{"--no-answer"} << QString();
}

void TestProbe::rejectsAnythingButTheWord()
{
    QFETCH(QStringList, options);
    QFETCH(QString, answer);

    SimProcess sim(ports.portPath(kPort), QStringList{"--no-stdin"} + options);
    qint64 elapsed = 0;
    QVERIFY(!probe(sim, &elapsed));
    // 500 ms of waiting plus 2000 ms of receiving, and not much more.
    QVERIFY2(elapsed >= 2450 && elapsed <= 4500, QByteArray::number(elapsed).constData());

    // The probe did reach the display, and the wrong answer did go out.
    const QList<QJsonObject> received = sim.events("received");
    QVERIFY2(received.size() == 1 && received[0].value("text").toString() == kProbeWord,
             sim.output().constData());
    const QList<QJsonObject> sent = sim.events("sent");
    QCOMPARE(sent.size(), answer.isEmpty() ? 0 : 1);
    if (!answer.isEmpty())
        QCOMPARE(sent[0].value("text").toString(), answer);
}

// A launch request that comes in while the probe waits is taken and dropped:
// the probe still finds its answer, and nothing is left for a later reader.
void TestProbe::dropsLaunchRequestWhileProbing()
{
    SimProcess sim(ports.portPath(kPort),
                   {"--no-stdin", "--request-at", "300:Notepad", "--answer-delay", "1000"});
    QVERIFY2(sim.waitReady(), sim.output().constData());
    QCOMPARE(link.Open(kPortName), 0);
    OpenPort open{link};

    QVERIFY(probeDisplay(&link));
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 300)
        QCOMPARE(receiveText(&link), QString());

    const QList<QJsonObject> sent = sim.events("sent");
    QVERIFY2(sent.size() == 2, sim.output().constData());
    QCOMPARE(sent[0].value("text").toString(), QStringLiteral("#Notepad"));
    QCOMPARE(sent[1].value("why").toString(), QStringLiteral("answer"));
}

// The answer counts once it has arrived through its trailer: a fill that lost
// a byte on the line, or none at all, does not hide the display.
void TestProbe::findsAnAnswerWhoseFillIsCutShort_data()
{
    QTest::addColumn<int>("fillBytesLost");
    QTest::newRow("one fill byte lost") << 1;
    QTest::newRow("no fill at all") << 256 - 12 - toHexText(kProbeWord).size();
}

void TestProbe::findsAnAnswerWhoseFillIsCutShort()
{
    QFETCH(int, fillBytesLost);
    PtyPeer display(ports.portPath(kPort));
    QCOMPARE(link.Open(kPortName), 0);
    OpenPort open{link};
    ProbeAnswerer answer(display, 5000, [fillBytesLost](PtyPeer &peer, const QByteArray &probe) {
        peer.writePaced(probe.left(256 - fillBytesLost));
    });
    const bool found = probeDisplay(&link);
    answer.join();
    QVERIFY(found);
}

QTEST_GUILESS_MAIN(TestProbe)
#include "tst_probe.moc"

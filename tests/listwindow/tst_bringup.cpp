// Finding the display at start: the window probes the ports of COM1..COM254
// side by side (the last-found one first and alone), keeps the lowest that
// answers and says once when none did.
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>

#include <poll.h>

#include <algorithm>
#include <memory>

#include "link/frame.h"
#include "link/opscom.h"
#include "link/pub.h"
#include "listwindow/MainWindow.h"
#include "tests/fixtures/displaypeer.h"
#include "tests/fixtures/noticecloser.h"
#include "tests/fixtures/settingsfile.h"
#include "tests/fixtures/windowfixture.h"
#include "ui/interfacetexts.h"

class TestBringUp : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<WindowFixture> fixture;

    // `closed` was closed again (its far end hangs up), and `kept` is the
    // window's open port: what the window sends goes there.
    static void verifyClosedAndKept(MainWindow &window, PtyPeer &closed, PtyPeer &kept)
    {
        pollfd hangUp {closed.fd(), POLLIN, 0};
        QCOMPARE(poll(&hangUp, 1, 1000), 1);
        QVERIFY(hangUp.revents & POLLHUP);
        window.sendText("hello");
        QCOMPARE(kept.readExactly(kFrameSize, 2000), framesOf("hello").value(0));
        window.opscom->Close();
    }

private slots:
    void initTestCase() { buildInterfaceTexts(); }
    void init() { fixture = std::make_unique<WindowFixture>(); }
    void cleanup() { fixture.reset(); }

    // COM1 opens but stays silent: probed, then closed. COM2 does not exist.
    // COM3 answers and stays open.
    void keepsTheFirstPortThatAnswers()
    {
        PtyPeer silent(fixture->ports.portPath(1));
        PtyPeer display(fixture->ports.portPath(3));
        QVERIFY(silent.isOpen() && display.isOpen());
        ProbeAnswerer answer(display, 10000);

        NoticeCloser notices(NoticeCloser::Which::NoticesOnly);
        QElapsedTimer clock;
        clock.start();
        auto window = std::make_unique<MainWindow>();
        const qint64 startUpMs = clock.elapsed();
        answer.join();

        QVERIFY(window->portFound);
        QVERIFY(notices.texts().isEmpty());
        QVERIFY(answer.probeSeen());
        QCOMPARE(OPSCOM_CurrentPortName(), QString("COM3"));
        // COM3 wins only once COM1, numbered lower, has run out its window.
        QVERIFY2(startUpMs >= 2400 && startUpMs < 6000, qPrintable(QString::number(startUpMs)));

        // COM1 heard the probe and was closed again; COM3 is the open port.
        QCOMPARE(silent.readFor(100), probeFrame());
        verifyClosedAndKept(*window, silent, display);
    }

    // Two displays answer at once: the lower-numbered port wins, the other
    // is closed again, and the winner's port is the one the window uses.
    void theLowestAnsweringPortWins()
    {
        PtyPeer lower(fixture->ports.portPath(2));
        PtyPeer higher(fixture->ports.portPath(4));
        ProbeAnswerer answerLower(lower, 10000);
        ProbeAnswerer answerHigher(higher, 10000);
        NoticeCloser notices(NoticeCloser::Which::NoticesOnly);
        auto window = std::make_unique<MainWindow>();
        answerLower.join();
        answerHigher.join();

        QVERIFY(window->portFound);
        QCOMPARE(OPSCOM_CurrentPortName(), QString("COM2"));
        verifyClosedAndKept(*window, higher, lower);
    }

    // While several ports are open, a link log line that does not name its
    // port ends with it; the line that names it gets nothing more.
    void linkLogLinesSayTheirPortWhileSeveralAreOpen()
    {
        QTemporaryDir logDir;
        Pub_ResetLog();
        Pub_SetRunningDir(logDir.path().toUtf8().constData());
        PtyPeer silent(fixture->ports.portPath(1));
        PtyPeer second(fixture->ports.portPath(2));
        PtyPeer third(fixture->ports.portPath(3));
        ProbeAnswerer answerSecond(second, 10000);
        ProbeAnswerer answerThird(third, 10000);
        NoticeCloser notices(NoticeCloser::Which::NoticesOnly);
        auto window = std::make_unique<MainWindow>();
        answerSecond.join();
        answerThird.join();
        QVERIFY(window->portFound);
        window->opscom->Close();
        Pub_ResetLog();

        QFile log(logDir.filePath(QStringLiteral("debug_opscom.txt")));
        QVERIFY(log.open(QIODevice::ReadOnly | QIODevice::Text));
        const QStringList lines = QString::fromUtf8(log.readAll()).split('\n', Qt::SkipEmptyParts);
        for (const QString port : {QStringLiteral("COM2"), QStringLiteral("COM3")}) {
            const QString suffix = QStringLiteral(" [%1]").arg(port);
            QVERIFY2(std::any_of(lines.begin(), lines.end(), [&](const QString &line) {
                         return line.contains(QLatin1String("ReadThread()]get[")) && line.endsWith(suffix);
                     }),
                     qPrintable(lines.join('\n')));
        }
        for (const QString &line : lines) {
            if (line.contains(QLatin1String("create read file (")))
                QVERIFY2(!line.contains(QLatin1String(" [COM")), qPrintable(line));
        }
    }

    // The port where the display was last found is probed first and alone
    // while the same device is behind its name: found in the time its answer
    // takes, and no other port is opened. Another device behind the name (a
    // COM number moved) is probed side by side with the rest. Where the
    // display is found is kept, for the next start.
    void theLastFoundPortFirstAndAlone_data()
    {
        QTest::addColumn<bool>("sameDevice");
        QTest::newRow("the same device behind the name") << true;
        QTest::newRow("another device behind the name") << false;
    }
    void theLastFoundPortFirstAndAlone()
    {
        QFETCH(bool, sameDevice);
        PtyPeer silent(fixture->ports.portPath(1));
        PtyPeer display(fixture->ports.portPath(3));
        const QString device = QFileInfo(fixture->ports.portPath(3)).canonicalFilePath();
        writeSetting(QStringLiteral("Port/LastFound"), QStringLiteral("COM3"));
        writeSetting(QStringLiteral("Port/LastFoundDevice"), sameDevice ? device : QStringLiteral("/dev/pts/9999"));
        ProbeAnswerer answer(display, 10000);

        NoticeCloser notices(NoticeCloser::Which::NoticesOnly);
        QElapsedTimer clock;
        clock.start();
        auto window = std::make_unique<MainWindow>();
        const qint64 startUpMs = clock.elapsed();
        answer.join();

        QVERIFY(window->portFound);
        QCOMPARE(OPSCOM_CurrentPortName(), QString("COM3"));
        if (sameDevice) {
            QVERIFY2(startUpMs < 1500, qPrintable(QString::number(startUpMs)));
            QVERIFY(silent.readFor(100).isEmpty());
        } else {
            QVERIFY2(startUpMs >= 2400, qPrintable(QString::number(startUpMs)));
            QCOMPARE(silent.readFor(100), probeFrame());
        }
        QCOMPARE(savedValue(QStringLiteral("Port/LastFound")), QStringLiteral("COM3"));
        QCOMPARE(savedValue(QStringLiteral("Port/LastFoundDevice")), device);
        QCOMPARE(savedValue(QStringLiteral("Port/Name")), QString());  // the user's choice stays untouched
        window->opscom->Close();
    }

    // The last-found port alone has its window too: an open that takes long
    // (a Bluetooth port) counts as silent after it, and the other ports are
    // probed without waiting for that open.
    void aLastFoundPortWhoseOpenTakesLongHoldsUpNothing()
    {
        PtyPeer slow(fixture->ports.portPath(2));
        PtyPeer display(fixture->ports.portPath(5));
        writeSetting(QStringLiteral("Port/LastFound"), QStringLiteral("COM2"));
        writeSetting(QStringLiteral("Port/LastFoundDevice"), QFileInfo(fixture->ports.portPath(2)).canonicalFilePath());
        qputenv("VANTOR_SLOW_OPEN", (fixture->ports.portPath(2) + QStringLiteral(":20000")).toLocal8Bit());
        ProbeAnswerer answer(display, 15000);
        NoticeCloser notices(NoticeCloser::Which::NoticesOnly);
        QElapsedTimer clock;
        clock.start();
        auto window = std::make_unique<MainWindow>();
        const qint64 startUpMs = clock.elapsed();
        qunsetenv("VANTOR_SLOW_OPEN");
        answer.join();

        QVERIFY(window->portFound);
        QCOMPARE(OPSCOM_CurrentPortName(), QString("COM5"));
        QVERIFY2(startUpMs < 8000, qPrintable(QString::number(startUpMs)));
        window->opscom->Close();
    }

    void noAnsweringPortGivesOneNotice_data()
    {
        QTest::addColumn<int>("displayPort");  // 0: no port at all
        QTest::newRow("no port at all") << 0;
        QTest::newRow("display beyond COM254") << 255;
    }
    void noAnsweringPortGivesOneNotice()
    {
        QFETCH(int, displayPort);
        std::unique_ptr<PtyPeer> beyond;
        if (displayPort)
            beyond = std::make_unique<PtyPeer>(fixture->ports.portPath(displayPort));

        NoticeCloser notices(NoticeCloser::Which::NoticesOnly);
        auto window = std::make_unique<MainWindow>();
        QVERIFY(!window->portFound);
        notices.waitForCount(1);
        QCOMPARE(notices.texts(), QStringList({textPortOpenFailed}));
        QCOMPARE(notices.parents().value(0), nullptr);
        if (beyond)
            QVERIFY(beyond->readFor(100).isEmpty());
    }
};

QTEST_MAIN(TestBringUp)
#include "tst_bringup.moc"

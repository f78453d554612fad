// Finding the display after the start: the search the user asks for runs off
// the GUI thread with the listener kept off the link, a send waits for it, a
// port that appears while no display is found is probed once, and the port
// where the display was last found is tried again.
#include <QListWidget>
#include <QtTest>

#include <memory>

#include "link/frame.h"
#include "link/opscom.h"
#include "listwindow/MainWindow.h"
#include "messages/linkwatch.h"
#include "tests/fixtures/deviceroot.h"
#include "tests/fixtures/displaypeer.h"
#include "tests/fixtures/noticecloser.h"
#include "tests/fixtures/settingsfile.h"
#include "tests/fixtures/windowfixture.h"
#include "ui/interfacetexts.h"

namespace {

using State = LinkStatus::State;

// A probe takes 2.5 s on a silent port; a search over a few ports well under this.
constexpr int kSearchTimeoutMs = 20000;
// A port that appears is noticed at once; this is long enough to say it was not probed.
constexpr int kQuietMs = 1500;

int probesIn(const QByteArray &received)
{
    return received.count(probeFrame());
}

// What reaches `peer` within `ms` (or until `count` bytes have) while this
// thread's event loop runs: the program hears of new ports through it.
QByteArray receivedWhileRunning(PtyPeer &peer, int ms, int count = INT_MAX)
{
    QByteArray got;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms && got.size() < count) {
        QTest::qWait(10);
        got += peer.readExactly(count - got.size(), 1);
    }
    return got;
}

// The ports of one row: in a ports folder, or as ttyS/ttyUSB nodes of the
// system's device folders (COM1 the ttyS node, then the ttyUSB nodes).
class Ports
{
public:
    explicit Ports(bool systemFolders)
    {
        if (systemFolders)
            root = std::make_unique<DeviceRoot>();
    }
    // The port that is there at start, and the n-th one added later.
    std::unique_ptr<PtyPeer> atStart() const
    {
        return std::make_unique<PtyPeer>(root ? root->node("ttyS1") : folder.portPath(1));
    }
    std::unique_ptr<PtyPeer> added(int n) const
    {
        return std::make_unique<PtyPeer>(root ? root->node(QStringLiteral("ttyUSB%1").arg(n - 1))
                                              : folder.portPath(n + 1));
    }

private:
    PortsFolder folder;  // also while the device folders are used: they unset its VANTOR_PORTS
    std::unique_ptr<DeviceRoot> root;
};

}  // namespace

class TestDisplaySearch : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<WindowFixture> fixture;

    // The messages of the notices on screen now.
    static QStringList visibleNotices()
    {
        QStringList texts;
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            if (widget->isVisible() && widget->inherits("HMessageBox"))
                texts << NoticeCloser::labelTexts(widget);
        }
        return texts;
    }

    // A window whose bring-up found no display; its notice closed by `notices`.
    std::unique_ptr<MainWindow> windowWithoutDisplay(NoticeCloser &notices)
    {
        auto window = std::make_unique<MainWindow>();
        // The notice holds up nothing: it is closed once the event loop runs.
        notices.waitForCount(1);
        if (window->portFound || notices.texts() != QStringList {textPortOpenFailed})
            return nullptr;
        notices.clear();
        return window;
    }

private slots:
    void initTestCase() { buildInterfaceTexts(); }
    void init()
    {
        fixture = std::make_unique<WindowFixture>();
        QFile::remove(launcherLogPath());
    }
    void cleanup() { fixture.reset(); }

    // COM1 stays silent; the display on COM2 is off at start and on when the
    // user asks. The call returns at once, the window's thread goes on, the
    // listener takes nothing while the probe reads (it would take the
    // answer), and it serves the port once the search hands it over.
    void searchRunsBesideTheWindowAndHandsThePortOver()
    {
        PtyPeer silent(fixture->ports.portPath(1));
        PtyPeer display(fixture->ports.portPath(2));
        NoticeCloser notices(NoticeCloser::Which::NoticesOnly);
        auto window = windowWithoutDisplay(notices);
        QVERIFY(window);
        QCOMPARE(probesIn(silent.readFor(100)), 1);
        QCOMPARE(probesIn(display.readFor(100)), 1);

        ProbeAnswerer answer(display, kSearchTimeoutMs);
        int ticks = 0;
        QTimer ticker;
        connect(&ticker, &QTimer::timeout, [&ticks] { ++ticks; });
        ticker.start(50);
        QTest::ignoreMessage(QtInfoMsg, "Display search asked for by the user: searching COM1 to COM254");
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression(
            "^Display search asked for by the user: display found on COM2 \\(.+, [0-9.]+ s\\)$"));
        QElapsedTimer clock;
        clock.start();
        window->searchForDisplay();
        QVERIFY2(clock.elapsed() < 200, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(window->linkStatus().state, State::Searching);
        QTRY_COMPARE_WITH_TIMEOUT(window->linkStatus().state, State::Found, kSearchTimeoutMs);
        const qint64 searchMs = clock.elapsed();
        answer.join();

        QVERIFY(answer.probeSeen());
        QCOMPARE(window->linkStatus().port, QStringLiteral("COM2"));
        QVERIFY(window->portFound);
        // COM2 wins only once COM1, numbered lower, has run out its window.
        QVERIFY2(searchMs >= 2400, qPrintable(QString::number(searchMs)));
        QVERIFY2(ticks >= searchMs / 50 / 3, qPrintable(QString("%1 ticks in %2 ms").arg(ticks).arg(searchMs)));
        QVERIFY(notices.texts().isEmpty());
        QCOMPARE(probesIn(silent.readFor(100)), 1);
        QCOMPARE(launcherLogLines(), QStringList());

        display.writePaced(textFrame(QStringLiteral("#Unlisted")));
        QTRY_COMPARE_WITH_TIMEOUT(launcherLogLines().value(0), QStringLiteral("#Unlisted................."), 5000);
    }

    // The display on COM2 answers and is unplugged at once, while COM1, numbered
    // lower, still has its window to run out: the search ends with COM2, whose
    // reader reported the loss before the port was in use. The port is lost,
    // not connected: no send goes to it, and --status does not call it healthy.
    void aPortUnpluggedBeforeTheSearchEndsIsLost()
    {
        PtyPeer silent(fixture->ports.portPath(1));
        auto display = std::make_unique<PtyPeer>(fixture->ports.portPath(2));
        NoticeCloser notices(NoticeCloser::Which::NoticesOnly);
        auto window = windowWithoutDisplay(notices);
        QVERIFY(window);
        silent.readFor(100);
        display->readFor(100);

        QTest::ignoreMessage(QtInfoMsg, "Display search asked for by the user: searching COM1 to COM254");
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression(
            "^Display search asked for by the user: display found on COM2 \\(.+, [0-9.]+ s\\)$"));
        window->searchForDisplay();
        {
            ProbeAnswerer answer(*display, kSearchTimeoutMs);
            answer.join();
            QVERIFY(answer.probeSeen());
        }
        QTest::qWait(200);  // the answer is taken
        QVERIFY(window->isSearchingForDisplay());  // COM1's window still runs
        display.reset();  // unplugged
        QTRY_VERIFY_WITH_TIMEOUT(!window->isSearchingForDisplay(), kSearchTimeoutMs);
        QTest::qWait(200);  // any report still on its way
        QCOMPARE(window->linkStatus().state, State::Lost);
        QCOMPARE(window->linkStatus().port, QStringLiteral("COM2"));
    }

    // None answers: the notice, as at start, and the search is on the output.
    void aSearchThatFindsNoneSaysSo()
    {
        NoticeCloser notices(NoticeCloser::Which::NoticesOnly);
        auto window = windowWithoutDisplay(notices);
        QVERIFY(window);
        QTest::ignoreMessage(QtInfoMsg, "Display search asked for by the user: searching COM1 to COM254");
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression(
            "^Display search asked for by the user: no display answered, no port opened \\([0-9.]+ s\\)$"));
        window->searchForDisplay();
        QTRY_VERIFY_WITH_TIMEOUT(!window->isSearchingForDisplay(), kSearchTimeoutMs);
        QCOMPARE(window->linkStatus().state, State::NoDisplay);
        QVERIFY(!window->portFound);
        QTRY_COMPARE(notices.texts(), QStringList {textPortOpenFailed});
    }

    // OK during the search waits for it, then sends to the port found: the
    // silent port open for its probe meanwhile gets nothing but the probe.
    void aSendDuringTheSearchWaitsForIt()
    {
        writeSettingsGroup("SavedApp", {{"Zoom", "/bin/true"}});
        writeSettingsGroup("AppName", {{"app0", "Zoom"}});
        PtyPeer silent(fixture->ports.portPath(1));
        PtyPeer display(fixture->ports.portPath(2));
        NoticeCloser notices(NoticeCloser::Which::NoticesOnly);
        auto window = windowWithoutDisplay(notices);
        QVERIFY(window);
        QCOMPARE(window->listWidget->selectedItems().size(), 1);
        silent.readFor(100);
        display.readFor(100);

        ProbeAnswerer answer(display, kSearchTimeoutMs);
        window->searchForDisplay();
        window->sltSendApplication();
        answer.join();

        QVERIFY(answer.probeSeen());
        QCOMPARE(window->linkStatus().state, State::Found);
        QCOMPARE(display.readExactly(2 * kFrameSize, 3000),
                 framesOf(QStringLiteral("#clear")).value(0) + framesOf(QStringLiteral("#Zoom")).value(0));
        QCOMPARE(silent.readFor(200), probeFrame());
        QCOMPARE(notices.texts(), QStringList {textSettingsSaved});
    }

    // With no display found, a port that appears is probed once, in a ports
    // folder and in the system's device folders alike; the port there at
    // start is not probed again.
    void aNewPortIsProbedOnce_data()
    {
        QTest::addColumn<bool>("systemFolders");
        QTest::newRow("a ports folder") << false;
        QTest::newRow("the system's device folders") << true;
    }
    void aNewPortIsProbedOnce()
    {
        QFETCH(bool, systemFolders);
        Ports ports(systemFolders);
        const auto atStart = ports.atStart();
        NoticeCloser notices(NoticeCloser::Which::NoticesOnly);
        auto window = windowWithoutDisplay(notices);
        QVERIFY(window);
        QCOMPARE(probesIn(atStart->readFor(100)), 1);

        // A silent adapter: probed once, and the program goes on waiting.
        const auto silentNew = ports.added(1);
        QCOMPARE(receivedWhileRunning(*silentNew, 5000, kFrameSize), probeFrame());
        QTRY_COMPARE_WITH_TIMEOUT(window->linkStatus().state, State::NoDisplay, 5000);

        // The display's adapter: found without anyone asking.
        const auto display = ports.added(2);
        ProbeAnswerer answer(*display, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(window->linkStatus().state, State::Found, 10000);
        answer.join();
        QCOMPARE(window->linkStatus().port, QStringLiteral("COM3"));
        QVERIFY(notices.texts().isEmpty());

        QVERIFY(receivedWhileRunning(*atStart, kQuietMs).isEmpty());
        QVERIFY(silentNew->readFor(100).isEmpty());
    }

    // A port that goes away and comes back is new again: the display's own
    // adapter, whose one probe came while its firmware was still starting,
    // is probed again when it is plugged in again, and found.
    void aPortThatComesBackIsProbedAgain()
    {
        NoticeCloser notices(NoticeCloser::Which::NoticesOnly);
        auto window = windowWithoutDisplay(notices);
        QVERIFY(window);

        auto starting = std::make_unique<PtyPeer>(fixture->ports.portPath(2));
        QCOMPARE(receivedWhileRunning(*starting, 5000, kFrameSize), probeFrame());
        QTRY_COMPARE_WITH_TIMEOUT(window->linkStatus().state, State::NoDisplay, 5000);
        starting.reset();  // unplugged: the port goes
        QTest::qWait(300);

        PtyPeer display(fixture->ports.portPath(2));  // plugged in again under the same name
        ProbeAnswerer answer(display, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(window->linkStatus().state, State::Found, 10000);
        answer.join();
        QCOMPARE(window->linkStatus().port, QStringLiteral("COM2"));
    }

    // While no display is found, the port where it was last found is probed
    // again by itself, 5 s after the search failed and later, a single probe
    // each time and no other port: a display that answers late is found with
    // nobody at the PC, and the notice that none answered closes by itself.
    void theLastFoundPortIsTriedAgain()
    {
        PtyPeer display(fixture->ports.portPath(1));
        PtyPeer other(fixture->ports.portPath(2));
        writeSetting(QStringLiteral("Port/LastFound"), QStringLiteral("COM1"));
        writeSetting(QStringLiteral("Port/LastFoundDevice"), QFileInfo(fixture->ports.portPath(1)).canonicalFilePath());

        QElapsedTimer clock;
        clock.start();
        auto window = std::make_unique<MainWindow>();  // the display still starting: silent
        QVERIFY(!window->portFound);
        QTest::qWait(100);
        QCOMPARE(visibleNotices(), QStringList {textPortOpenFailed});  // shown, and the start went on
        QCOMPARE(probesIn(display.readFor(100)), 1);
        QCOMPARE(probesIn(other.readFor(100)), 1);

        ProbeAnswerer answer(display, 15000);
        QTRY_COMPARE_WITH_TIMEOUT(window->linkStatus().state, State::Found, 15000);
        const qint64 foundMs = clock.elapsed();
        answer.join();
        // The first search took 2.5 s for the last-found port alone and 2.5 s
        // for the others; the retry came 5 s after.
        QVERIFY2(foundMs >= 9000 && foundMs < 14000, qPrintable(QString::number(foundMs)));
        QCOMPARE(window->linkStatus().port, QStringLiteral("COM1"));
        QTRY_VERIFY_WITH_TIMEOUT(visibleNotices().isEmpty(), 2000);
        QVERIFY(other.readFor(100).isEmpty());
    }

    // Only while the bring-up or the last search found no display: not once
    // the display is found, not while its lost port is awaited, not after a
    // port chosen by hand.
    void aNewPortIsLeftAlone_data()
    {
        QTest::addColumn<QString>("state");
        QTest::newRow("the display found") << "found";
        QTest::newRow("the display's port lost and awaited") << "lost";
        QTest::newRow("a port chosen by hand") << "chosen";
    }
    void aNewPortIsLeftAlone()
    {
        QFETCH(QString, state);
        auto display = std::make_unique<PtyPeer>(fixture->ports.portPath(1));
        std::unique_ptr<ProbeAnswerer> answer;
        if (state != QLatin1String("chosen"))
            answer = std::make_unique<ProbeAnswerer>(*display, 10000);
        NoticeCloser notices(NoticeCloser::Which::NoticesOnly);
        auto window = std::make_unique<MainWindow>();
        answer.reset();
        if (state == QLatin1String("lost")) {
            display.reset();
            QTRY_COMPARE_WITH_TIMEOUT(window->linkStatus().state, State::Lost, 5000);
        } else if (state == QLatin1String("chosen")) {
            window->reopenPort(QStringLiteral("COM2"));
            QCOMPARE(window->linkStatus().state, State::NoDisplay);
        }

        PtyPeer added(fixture->ports.portPath(3));
        QVERIFY(receivedWhileRunning(added, kQuietMs).isEmpty());
        QVERIFY(!window->isSearchingForDisplay());
    }
};

QTEST_MAIN(TestDisplaySearch)
#include "tst_displaysearch.moc"

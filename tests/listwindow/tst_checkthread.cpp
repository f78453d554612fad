// The launch listener, driven through the list window it serves: a display on
// a pseudo-terminal answers the probe, then sends launch requests; the test
// watches the launcher log and the files that the started programs touch.
//
// setting.ini and ops_log.txt live beside the executable, so the test first
// copies itself into a private folder and runs there (privatecopy.h).
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QListWidget>
#include <QProcess>
#include <QtTest>

#include <memory>

#include "link/comdevice.h"
#include "link/frame.h"
#include "link/opscom.h"
#include "listwindow/MainWindow.h"
#include "messages/hextext.h"
#include "tests/fixtures/displaypeer.h"
#include "tests/fixtures/noticecloser.h"
#include "tests/fixtures/privatecopy.h"
#include "tests/fixtures/ptypeer.h"
#include "tests/fixtures/settingsfile.h"
#include "tests/fixtures/testfiles.h"

namespace {

// A pass every 500 ms; a start is a fork away. Generous for loaded machines.
constexpr int kServeTimeoutMs = 5000;
// A name and a path full of what a shell would act on; each command it could
// run leaves a marker in the working directory (the private folder).
const char *const kHostileName = "Run; touch m1 & touch m2 | $(touch m3) `touch m4` 'q\"";
const char *const kHostileFolder = "-dir $(touch m5); 'q\" `touch m6`";
const char *const kHostileFile = "-run & touch m7 > m8";
const QStringList kShellMarkers {"m1", "m2", "m3", "m4", "m5", "m6", "m7", "m8"};

// How long a refused request is given to (wrongly) start something.
constexpr int kNoStartGraceMs = 1500;

// Longer than the listener's pass: a whole frame waiting on the link is served
// within one, so bytes still waiting after this long of quiet are a frame that
// will never be whole.
constexpr int kLinkQuietMs = 700;

// The private working folder of the copy: the markers, the programs added by
// hand and whatever a shell would leave behind go here.
QString privateDir()
{
    return QDir::currentPath();
}

QString markerPath(const QString &tag)
{
    return privateDir() + "/started/" + tag;
}

// The private menu folder of the copy.
QString menuDir()
{
    return qEnvironmentVariable("XDG_DATA_HOME") + "/applications";
}

// Where the previous run's log is kept.
QString previousLogPath()
{
    return QCoreApplication::applicationDirPath() + "/ops_log.previous.txt";
}

QStringList logLines(const QString &path = launcherLogPath())
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // Every byte counts, a NUL included: the conversion from a whole byte array
    // would end at the first NUL and hide every line after it from later cases.
    const QByteArray bytes = file.readAll();
    QStringList lines = QString::fromLocal8Bit(bytes.constData(), bytes.size()).split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

}  // namespace

class TestCheckThread : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void logHoldsOnlyThisRun();
    void servesOnlySelectedPrograms_data();
    void servesOnlySelectedPrograms();
    void servesALoneRequestWhoseFillIsCutShort_data();
    void servesALoneRequestWhoseFillIsCutShort();
    void receivedControlCharactersAreEscapedInTheLog_data();
    void receivedControlCharactersAreEscapedInTheLog();
    void noShellSeesTheNameOrThePath();
    void followsTheSelectionSentWithOK();

private:
    void request(const QByteArray &text);
    void emptyTheLink();

    std::unique_ptr<PortsFolder> ports;
    std::unique_ptr<PtyPeer> display;
    std::unique_ptr<MainWindow> window;
    // Any notice would hold up the test: it is closed, and counted.
    NoticeCloser notices {NoticeCloser::Which::NoticesOnly, 100};
};

// Start Menu: Editor (selected), Viewer (not selected). By hand: another
// Editor, which must lose to the Start Menu one, "Tab<TAB>Tool" (selected) and
// Lost (selected, its file gone). Saved selection: Editor, Gone (a name no
// longer in the catalogue), "Tab<TAB>Tool" and Lost.
void TestCheckThread::initTestCase()
{
    const QString dir = privateDir();
    QVERIFY(QDir(dir).mkpath("started"));

    QVERIFY(writeDesktopEntry(menuDir() + "/editor.desktop", "Editor", "touch " + markerPath("Editor-menu")));
    QVERIFY(writeDesktopEntry(menuDir() + "/viewer.desktop", "Viewer", "touch " + markerPath("Viewer")));
    const QString handEditor = dir + "/hand-editor.sh";
    QVERIFY(writeFile(handEditor, QString("#!/bin/sh\ntouch '%1'\n").arg(markerPath("Editor-hand")).toUtf8(),
                      true));

    // A program added by hand whose name and path hold what a shell would act
    // on; it records its arguments into started/Hostile (argrecorder.cpp).
    QVERIFY(QDir(dir).mkpath(kHostileFolder));
    QVERIFY(QFile::copy(QStringLiteral(ARG_RECORDER), dir + "/" + kHostileFolder + "/" + kHostileFile));
    qputenv("VANTOR_ARG_RECORD", QFile::encodeName(markerPath("Hostile")));

    const QString tabTool = dir + "/tab-tool.sh";
    QVERIFY(writeFile(tabTool, QString("#!/bin/sh\ntouch '%1'\n").arg(markerPath("Tab-tool")).toUtf8(), true));

    writeSettingsGroup("SavedApp", {{"Editor", handEditor},
                                    {"Tab\tTool", tabTool},
                                    {kHostileName, dir + "/" + kHostileFolder + "/" + kHostileFile},
                                    {"Lost", dir + "/lost-tool.sh"}});
    writeSettingsGroup("AppName", {{"app0", "Editor"}, {"app1", "Gone"}, {"app2", "Tab\tTool"}, {"app3", kHostileName},
                                   {"app4", "Lost"}});
    // A long log from the run before, which this run must not write into but
    // keep, and the one kept from the run before that, which goes.
    QVERIFY(writeFile(launcherLogPath(), QByteArray("#Stale.................\n").repeated(50)));
    QVERIFY(writeFile(previousLogPath(), QByteArray("#Older.................\n")));

    ports = std::make_unique<PortsFolder>();
    display = std::make_unique<PtyPeer>(ports->portPath(1));
    QVERIFY(display->isOpen());

    // The window's constructor probes COM1 and blocks until it is done.
    ProbeAnswerer answer(*display, 10000);
    window = std::make_unique<MainWindow>();
    answer.join();
    QVERIFY(answer.probeSeen());
    QVERIFY2(window->portFound, "the simulated display on COM1 was not found");
    QCOMPARE(notices.count(), 0);
}

void TestCheckThread::cleanupTestCase()
{
    window.reset();  // stops the listener
    display.reset();
    ports.reset();
}

// Every case starts on an empty link, with no program started and no notice
// counted, so that it passes or fails the same alone and among the others,
// and a failure is reported under the case that caused it.
void TestCheckThread::init()
{
    emptyTheLink();
    QDir started(privateDir() + "/started");
    for (const QString &name : started.entryList(QDir::Files))
        started.remove(name);
    notices.clear();
}

// What an earlier case left on the line, both ways: a request the listener has
// still to serve or to log (it would land among this case's log lines), the
// start of a frame cut short (this case's bytes would complete it), and what
// the program sent that the display never read. The listener is let finish
// first; only a frame that can never be whole is dropped from under it.
void TestCheckThread::emptyTheLink()
{
    COMDevice *device = window->opscom->device();
    int logSize = logLines().size();
    int waiting = device->unreadCount();
    QElapsedTimer quiet;
    quiet.start();
    QElapsedTimer all;
    all.start();
    while (quiet.elapsed() < kLinkQuietMs) {
        QVERIFY2(all.elapsed() < kServeTimeoutMs, "the listener never went quiet");
        QTest::qWait(20);
        const int nowLogSize = logLines().size();
        const int nowWaiting = device->unreadCount();
        if (nowLogSize != logSize || nowWaiting != waiting) {
            logSize = nowLogSize;
            waiting = nowWaiting;
            quiet.restart();
        }
    }
    device->SkipCom(device->unreadCount());
    QCOMPARE(device->unreadCount(), 0);
    display->readFor(50);
}

void TestCheckThread::request(const QByteArray &text)
{
    QVERIFY(display->write(makeFrame(toHexText(text.constData()).toLatin1())));
}

void TestCheckThread::logHoldsOnlyThisRun()
{
    // Nothing has been received yet: the earlier run's lines are gone from
    // the log, kept beside it in place of the older run's.
    QCOMPARE(logLines(), QStringList());
    QCOMPARE(logLines(previousLogPath()), QVector<QString>(50, "#Stale.................").toList());
}

void TestCheckThread::servesOnlySelectedPrograms_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QStringList>("expectedLog");
    QTest::addColumn<QString>("started");  // marker that must appear; empty: none

    const QString refused = ".........app name %1 not selected, not started";
    const QString startsEditor = ".........app name Editor app path " + menuDir() + "/editor.desktop";

    QTest::newRow("selected, in both maps: the Start Menu one")
        << QByteArray("#Editor") << QStringList{"#Editor.................", startsEditor}
        << "Editor-menu";
    QTest::newRow("every '#' removed, none needed")
        << QByteArray("Ed#itor#") << QStringList{"Ed#itor#.................", startsEditor}
        << "Editor-menu";
    QTest::newRow("in the catalogue, not selected")
        << QByteArray("#Viewer")
        << QStringList{"#Viewer.................", refused.arg("Viewer")} << QString();
    QTest::newRow("letter case counts")
        << QByteArray("#editor")
        << QStringList{"#editor.................", refused.arg("editor")} << QString();
    QTest::newRow("unknown name")
        << QByteArray("#Nothing")
        << QStringList{"#Nothing.................", refused.arg("Nothing")} << QString();
    QTest::newRow("selected, in no list")
        << QByteArray("#Gone")
        << QStringList{"#Gone.................", ".........app name Gone selected but in no list, not started"}
        << QString();
    QTest::newRow("selected, its program gone")
        << QByteArray("#Lost")
        << QStringList{"#Lost.................", ".........app name Lost app path " + privateDir() + "/lost-tool.sh",
                       ".........app name Lost start failed: error 2 (No such file or directory)"}
        << QString();
}

void TestCheckThread::servesOnlySelectedPrograms()
{
    QFETCH(QByteArray, text);
    QFETCH(QStringList, expectedLog);
    QFETCH(QString, started);

    const int before = logLines().size();
    request(text);
    QTRY_COMPARE_WITH_TIMEOUT(logLines().size(), before + expectedLog.size(), kServeTimeoutMs);
    if (!started.isEmpty())
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(markerPath(started)), kServeTimeoutMs);
    QTest::qWait(kNoStartGraceMs);

    QCOMPARE(logLines().mid(before), expectedLog);
    const QStringList markers = QDir(privateDir() + "/started").entryList(QDir::Files);
    QCOMPARE(markers, started.isEmpty() ? QStringList() : QStringList{started});
}

// A received text is logged with its control characters escaped: one line
// per event whatever the display sends, and no line that reads as the
// listener's own. The name is looked up as it was received.
void TestCheckThread::receivedControlCharactersAreEscapedInTheLog_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("expectedLog");
    QTest::addColumn<QString>("started");

    const QString refused = ".........app name %1 not selected, not started";
    const QString forged = "\n.........app name Editor app path /bin/sh\n";
    QTest::newRow("line breaks forging a start line")
        << "#X" + forged
        << QStringList{"#X\\n.........app name Editor app path /bin/sh\\n.................",
                       refused.arg("X\\n.........app name Editor app path /bin/sh\\n")}
        << QString();
    QTest::newRow("NUL, bell, CR, DEL and a C1 control")
        << QString("#A") + QChar(0) + "B\a\rC" + QChar(0x7f) + QChar(0x85)
        << QStringList{"#A\\x00B\\x07\\rC\\x7f\\x85.................",
                       refused.arg("A\\x00B\\x07\\rC\\x7f\\x85")}
        << QString();
    QTest::newRow("backslashes, blanks and other text kept")
        << QString("#a\\n b%1 c").arg(QChar(0x2028))
        << QStringList{QString("#a\\n b%1 c.................").arg(QChar(0x2028)),
                       refused.arg(QString("a\\n b%1 c").arg(QChar(0x2028)))}
        << QString();
    QTest::newRow("a selected name with a tab still starts")
        << "#Tab\tTool"
        << QStringList{"#Tab\\tTool.................",
                       ".........app name Tab\\tTool app path " + privateDir() + "/tab-tool.sh"}
        << "Tab-tool";
}

void TestCheckThread::receivedControlCharactersAreEscapedInTheLog()
{
    QFETCH(QString, text);
    QFETCH(QStringList, expectedLog);
    QFETCH(QString, started);

    const int before = logLines().size();
    QVERIFY(display->write(textFrame(text)));
    QTRY_VERIFY_WITH_TIMEOUT(logLines().size() >= before + expectedLog.size(), kServeTimeoutMs);
    if (!started.isEmpty())
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(markerPath(started)), kServeTimeoutMs);

    // Read back as the log is written, in the local 8-bit encoding.
    QStringList expectedLocal;
    for (const QString &line : expectedLog)
        expectedLocal << QString::fromLocal8Bit(line.toLocal8Bit());
    QCOMPARE(logLines().mid(before), expectedLocal);
    const QStringList markers = QDir(privateDir() + "/started").entryList(QDir::Files);
    QCOMPARE(markers, started.isEmpty() ? QStringList() : QStringList{started});
}

// A selected program with such a name and path starts as itself, given only
// its own path, and no shell runs anything from either.
void TestCheckThread::noShellSeesTheNameOrThePath()
{
    const QString path = privateDir() + "/" + kHostileFolder + "/" + kHostileFile;
    const int before = logLines().size();
    request(QByteArray("#") + kHostileName);
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(markerPath("Hostile")), kServeTimeoutMs);

    QFile record(markerPath("Hostile"));
    QVERIFY(record.open(QIODevice::ReadOnly));
    QCOMPARE(record.readAll(), QFile::encodeName(path) + '\0');
    QCOMPARE(logLines().mid(before),
             QStringList({QString("#%1.................").arg(kHostileName),
                          QString(".........app name %1 app path %2").arg(kHostileName, path)}));
    for (const QString &marker : kShellMarkers)
        QVERIFY2(!QFile::exists(privateDir() + "/" + marker), qPrintable(marker));
}

// After OK the display may start exactly what was sent, nothing restored earlier.
// It replaces the selection the other cases serve from, so it is declared last.
void TestCheckThread::followsTheSelectionSentWithOK()
{
    QListWidget *list = window->listWidget;
    for (int i = 0; i < list->count(); ++i)
        list->item(i)->setSelected(list->item(i)->text() == "Viewer");
    QCOMPARE(list->selectedItems().size(), 1);

    window->sltSendApplication();
    QCOMPARE(notices.count(), 1);  // "Settings have been saved."

    int before = logLines().size();
    request("#Viewer");
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(markerPath("Viewer")), kServeTimeoutMs);
    QCOMPARE(logLines().mid(before),
             QStringList({"#Viewer.................",
                          ".........app name Viewer app path " + menuDir() + "/viewer.desktop"}));

    before = logLines().size();
    request("#Editor");
    QTRY_COMPARE_WITH_TIMEOUT(logLines().size(), before + 2, kServeTimeoutMs);
    QCOMPARE(logLines().mid(before),
             QStringList({"#Editor.................",
                          ".........app name Editor not selected, not started"}));
    QTest::qWait(kNoStartGraceMs);
    QVERIFY(!QFile::exists(markerPath("Editor-menu")));
    QVERIFY(!QFile::exists(markerPath("Editor-hand")));
}

// A request is served once its frame has arrived through its trailer, even
// when nothing more follows it: the fill lost a byte on the line, or the
// display stopped after the trailer.
void TestCheckThread::servesALoneRequestWhoseFillIsCutShort_data()
{
    QTest::addColumn<int>("fillBytesLost");
    const int payload = toHexText("#Editor").size();
    QTest::newRow("one fill byte lost") << 1;
    QTest::newRow("no fill at all") << kFrameSize - 12 - payload;
}

void TestCheckThread::servesALoneRequestWhoseFillIsCutShort()
{
    QFETCH(int, fillBytesLost);
    const QByteArray frame = makeFrame(toHexText("#Editor").toLatin1());
    const int before = logLines().size();
    QVERIFY(display->write(frame.left(kFrameSize - fillBytesLost)));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(markerPath("Editor-menu")), kServeTimeoutMs);
    QCOMPARE(logLines().mid(before, 1), QStringList{"#Editor................."});
}

int main(int argc, char *argv[])
{
    return privateCopyTestMain<TestCheckThread>(argc, argv);
}

#include "tst_checkthread.moc"

// The port goes away under a running list window in its tray shell (the far
// end closes, as when a USB adapter is pulled) and later comes back under the
// same name; the tray icon's tool tip says so each time.

#include "tests/fixtures/privatecopy.h"
#include "ui/interfacetexts.h"
#include "windowrig.h"

namespace {

// How long the port stays gone while the test watches the program.
constexpr int kGoneMs = 3000;
// A spinning thread would burn about kGoneMs of CPU; the idle program a few ms.
constexpr double kMaxCpuWhileGone = 0.5;
// The link's log while the port is gone: the "lost" line and the two failed
// sends of the click, not one line per pass or per retry.
constexpr int kMaxLogLinesWhileGone = 10;

QStringList linkLog()
{
    QFile file(QDir::currentPath() + "/opscontrol/debug_opscom.txt");
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
}

}  // namespace

class TestPortVanishes : public QObject
{
    Q_OBJECT
private slots:
    void survivesAndServesAgainWhenThePortComesBack()
    {
        // The link logs into "opscontrol" in the working directory when it exists.
        QVERIFY(QDir().mkpath(QDir::currentPath() + "/opscontrol"));
        writeMenuEntry("Editor");
        writeSetting("AppName/app0", "Editor");
        WindowRig rig;
        rig.open(true);
        const auto toolTip = [&] { return rig.shell->trayIcon->toolTip(); };
        QCOMPARE(toolTip(), QStringLiteral("Vantor Assistant\nDisplay on COM1"));
        QVERIFY(rig.requestStarts("Editor"));

        // The far end goes away. The log is counted first: the reader notices
        // the hang-up at once and may log it before the next line runs.
        const int logBefore = linkLog().size();
        rig.display.reset();
        const double cpuBefore = processCpuSeconds();
        QElapsedTimer gone;
        gone.start();
        // The window still handles a click: OK sends (into nothing) and says so.
        QVERIFY(rig.selectAndClickOK("Editor").contains("Settings have been saved."));
        QTest::qWait(int(qMax<qint64>(0, kGoneMs - gone.elapsed())));
        const double cpu = processCpuSeconds() - cpuBefore;
        const QStringList whileGone = linkLog().mid(logBefore);
        qInfo("port gone for %lld ms: %.3f s of CPU, %d lines of link log", gone.elapsed(), cpu,
              int(whileGone.size()));
        QVERIFY2(cpu < kMaxCpuWhileGone,
                 qPrintable(QString("%1 s of CPU in %2 ms while the port was gone").arg(cpu).arg(gone.elapsed())));
        QVERIFY2(whileGone.size() <= kMaxLogLinesWhileGone, qPrintable(whileGone.join('\n')));
        QCOMPARE(whileGone.filter("lost").size(), 1);
        QCOMPARE(toolTip(), QStringLiteral("Vantor Assistant\nConnection lost, waiting for COM1"));

        // The device comes back under the same name: the link reopens it by itself.
        rig.display = std::make_unique<PtyPeer>(rig.ports.portPath(1));
        QTRY_COMPARE_WITH_TIMEOUT(linkLog().filter("is back").size(), 1, 5000);
        QTRY_COMPARE(toolTip(), QStringLiteral("Vantor Assistant\nDisplay on COM1"));
        QVERIFY2(rig.requestStarts("Editor"), "a request after the port came back was not served");

        // And what the window sends reaches the new far end.
        QVERIFY(rig.selectAndClickOK("Editor").contains("Settings have been saved."));
        QCOMPARE(rig.display->readExactly(2 * kFrameSize, 5000),
                 textFrame("#clear") + textFrame("#Editor"));
        QCOMPARE(linkLog().filter("lost").size(), 1);
    }
};

int main(int argc, char *argv[])
{
    // The interface texts are built as the program does before its first window.
    return privateCopyTestMain<TestPortVanishes>(argc, argv, buildInterfaceTexts);
}

#include "tst_fault_portvanishes.moc"

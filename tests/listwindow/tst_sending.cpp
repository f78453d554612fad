// Pressing OK: what the display receives and when, what setting.ini keeps,
// and how the windows behave while the selection is being sent.
#include <QListWidget>
#include <QProgressDialog>
#include <QPushButton>
#include <QtTest>

#include <QElapsedTimer>

#include <future>
#include <memory>

#include "link/frame.h"
#include "link/opscom.h"
#include "listwindow/MainWindow.h"
#include "tests/fixtures/displaypeer.h"
#include "tests/fixtures/noticecloser.h"
#include "tests/fixtures/windowfixture.h"
#include "ui/interfacetexts.h"

namespace {

// Reads whole frames as they arrive, noting when each one was complete.
struct ReceivedFrame {
    QByteArray bytes;
    qint64 atMs;
};

QVector<ReceivedFrame> readFrames(PtyPeer &peer, int count, int timeoutMs)
{
    QVector<ReceivedFrame> frames;
    QElapsedTimer clock;
    clock.start();
    while (frames.size() < count && clock.elapsed() < timeoutMs) {
        const QByteArray frame = peer.readExactly(kFrameSize, int(timeoutMs - clock.elapsed()));
        if (frame.isEmpty())
            break;
        frames << ReceivedFrame {frame, clock.elapsed()};
    }
    return frames;
}

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

QListWidgetItem *itemNamed(QListWidget *list, const QString &text)
{
    const QList<QListWidgetItem *> found = list->findItems(text, Qt::MatchExactly);
    return found.value(0);
}

}  // namespace

class TestSending : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<WindowFixture> fixture;
    std::unique_ptr<PtyPeer> display;  // the display, on COM1
    std::unique_ptr<QWidget> shell;  // stands for the tray shell window
    MainWindow *window = nullptr;

    // A window whose link is open on `display` (or on nothing at all).
    void startWindow(bool withDisplay)
    {
        std::unique_ptr<ProbeAnswerer> answer;
        if (withDisplay) {
            display = std::make_unique<PtyPeer>(fixture->ports.portPath(1));
            answer = std::make_unique<ProbeAnswerer>(*display, 10000);
        }
        NoticeCloser notices(NoticeCloser::Which::NoticesOnly);
        window = new MainWindow;
        answer.reset();  // joins the answering thread
        QCOMPARE(window->portFound, withDisplay);
        shell = std::make_unique<QWidget>();
        window->setParent(shell.get());
        shell->show();
    }

private slots:
    void initTestCase() { buildInterfaceTexts(); }
    void init()
    {
        fixture = std::make_unique<WindowFixture>();
        writeSettingsGroup("SavedApp", {{"Zoom", "/bin/true"},
                                        {QString::fromUtf8("中文\t程序"), "/bin/sh"},
                                        {"C#Pad", "/bin/ls"},
                                        {"Unsent", "/bin/ls"}});
    }
    void cleanup()
    {
        if (window)
            window->opscom->Close();
        shell.reset();
        window = nullptr;
        display.reset();
        fixture.reset();
    }

    // "#clear", then "#" + each name in the order of the selection, each a
    // pause of about 500 ms after the one before; then the notice, the saved
    // names and the shell window closed.
    void okSendsTheSelectionPacedAndSavesExactlyIt()
    {
        startWindow(true);
        // An earlier, longer selection with a key of another form.
        writeSettingsGroup("AppName", {{"app0", "Old0"}, {"app1", "Old1"}, {"app2", "Old2"},
                                       {"app3", "Old3"}, {"custom", "Old4"}});
        const QString longName(61, QLatin1Char('n'));  // 62 code units with "#": two frames
        new QListWidgetItem(longName, window->listWidget);
        for (const QString &name : {QString("C#Pad"), longName, QString::fromUtf8("中文\t程序"),
                                    QString("Zoom")})
            itemNamed(window->listWidget, name)->setSelected(true);
        QStringList selected;
        for (QListWidgetItem *item : window->listWidget->selectedItems())
            selected << item->text();

        QVector<QByteArray> expected = framesOf("#clear");
        QList<int> firstFrameOfMessage {0};
        for (const QString &name : selected) {
            firstFrameOfMessage << expected.size();
            expected += framesOf("#" + name);
        }
        auto received = std::async(std::launch::async, [&] {
            return readFrames(*display, expected.size(), 10000);
        });

        // While it sends, the windows are painted and a modal progress dialog
        // keeps input away from them.
        bool progressShown = false;
        QTimer watch;
        connect(&watch, &QTimer::timeout, [&] {
            if (qobject_cast<QProgressDialog *>(QApplication::activeModalWidget()))
                progressShown = true;
        });
        watch.start(100);

        NoticeCloser notices(NoticeCloser::Which::NoticesOnly);
        window->sltSendApplication();
        watch.stop();

        const QVector<ReceivedFrame> frames = received.get();
        QCOMPARE(frames.size(), expected.size());
        for (int i = 0; i < frames.size(); ++i)
            QCOMPARE(frames.at(i).bytes, expected.at(i));
        for (int m = 1; m < firstFrameOfMessage.size(); ++m) {
            const qint64 gap = frames.at(firstFrameOfMessage.at(m)).atMs
                             - frames.at(firstFrameOfMessage.at(m - 1)).atMs;
            QVERIFY2(gap >= 450 && gap <= 900, qPrintable(QString("gap %1 ms").arg(gap)));
        }
        QVERIFY(progressShown);
        QCOMPARE(notices.texts(), QStringList({textSettingsSaved}));
        QVERIFY(!shell->isVisible());
        QCOMPARE(window->listWidget->selectedItems().size(), selected.size());

        QStringList saved;  // "#" removed from each name
        for (const QString &name : selected)
            saved << QString(name).remove(QLatin1Char('#'));
        QSettings settings(settingsPath(), QSettings::IniFormat);
        settings.beginGroup("AppName");
        QCOMPARE(settings.childKeys(), QStringList({"app0", "app1", "app2", "app3"}));
        for (int i = 0; i < saved.size(); ++i)
            QCOMPARE(settings.value(QString("app%1").arg(i)).toString(), saved.at(i));
        settings.endGroup();

        // The current selection follows what was sent: the display's requests
        // for names sent are served, others refused. "CPad" is in the selection
        // but names no program of the catalogue, so it starts nothing and says so.
        for (const QString &name : {"Old0", "CPad", "Zoom", "Unsent"})
            QVERIFY(display->write(textFrame("#" + name)));
        const QString refused = QStringLiteral(".........app name %1 not selected, not started");
        QTRY_VERIFY_WITH_TIMEOUT(launcherLogLines().contains(refused.arg("Unsent")), 10000);
        QCOMPARE(launcherLogLines(), QStringList({"#Old0.................", refused.arg("Old0"),
                                                  "#CPad.................",
                                                  ".........app name CPad selected but in no list, not started",
                                                  "#Zoom.................", ".........app name Zoom app path /bin/true",
                                                  "#Unsent.................", refused.arg("Unsent")}));
    }

    void nothingSelectedSendsAndSavesNothing()
    {
        startWindow(true);
        writeSettingsGroup("AppName", {{"app0", "Zoom"}});
        const QByteArray before = fileBytes(settingsPath());

        NoticeCloser notices(NoticeCloser::Which::NoticesOnly);
        window->sltSendApplication();
        QCOMPARE(notices.texts(), QStringList({textSelectAtLeastOne}));
        QVERIFY(display->readFor(700).isEmpty());
        QCOMPARE(fileBytes(settingsPath()), before);
        QVERIFY(shell->isVisible());
    }

    // The send a script asks for (--send) sends what OK sends, with OK's
    // pauses and save, but shows no progress window and no notice and leaves
    // the window open. OK pressed meanwhile, which nothing holds back, sends
    // its own selection after it, not into the middle of it.
    void aQuietSendShowsNothingAndOkWaitsForIt()
    {
        startWindow(true);
        for (const char *name : {"C#Pad", "Zoom"})
            itemNamed(window->listWidget, QLatin1String(name))->setSelected(true);
        QVector<QByteArray> oneSend = framesOf("#clear");
        for (QListWidgetItem *item : window->listWidget->selectedItems())
            oneSend += framesOf("#" + item->text());
        auto received = std::async(std::launch::async, [&] {
            return readFrames(*display, 2 * oneSend.size(), 15000);
        });

        bool progressShown = false;
        QTimer watch;
        connect(&watch, &QTimer::timeout, [&] {
            if (QApplication::activeModalWidget())
                progressShown = true;
        });
        watch.start(50);
        QTimer::singleShot(700, window->btnOK, [this] { QTest::mouseClick(window->btnOK, Qt::LeftButton); });

        NoticeCloser notices(NoticeCloser::Which::NoticesOnly);
        QElapsedTimer clock;
        clock.start();
        const QStringList sent = window->sendSelection();
        const qint64 took = clock.elapsed();
        watch.stop();
        QCOMPARE(sent, QStringList({"CPad", "Zoom"}));
        QVERIFY2(took >= 1400 && took < 3000, qPrintable(QString::number(took)));
        QVERIFY(!progressShown);
        QVERIFY(notices.texts().isEmpty());
        QVERIFY(shell->isVisible());
        QCOMPARE(savedValue("AppName/app0"), QString("CPad"));

        // Then OK's send, whole, with its notice, and the window closes.
        QTRY_COMPARE_WITH_TIMEOUT(notices.texts(), QStringList({textSettingsSaved}), 10000);
        QVERIFY(!shell->isVisible());
        const QVector<ReceivedFrame> frames = received.get();
        QCOMPARE(frames.size(), 2 * oneSend.size());
        for (int i = 0; i < frames.size(); ++i)
            QCOMPARE(frames.at(i).bytes, oneSend.at(i % oneSend.size()));
    }

    void withTheLinkClosedEverythingElseStillHappens()
    {
        startWindow(false);
        itemNamed(window->listWidget, "Zoom")->setSelected(true);

        NoticeCloser notices(NoticeCloser::Which::NoticesOnly);
        window->sltSendApplication();
        QCOMPARE(notices.texts(), QStringList({textSettingsSaved}));
        QCOMPARE(savedValue("AppName/app0"), QString("Zoom"));
        QVERIFY(!shell->isVisible());
    }
};

QTEST_MAIN(TestSending)
#include "tst_sending.moc"

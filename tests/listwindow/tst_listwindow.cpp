// The list window as the user sees it: its fixed frame, the catalogue in its
// list, selection by click, Cancel and close requests, and one notice at a time.
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QtTest>

#include <memory>

#include "listwindow/MainWindow.h"
#include "tests/fixtures/noticecloser.h"
#include "tests/fixtures/windowfixture.h"
#include "ui/HMessageBox.h"
#include "ui/interfacetexts.h"

namespace {

QStringList itemTexts(const QListWidget *list)
{
    QStringList texts;
    for (int i = 0; i < list->count(); ++i)
        texts << list->item(i)->text();
    return texts;
}

QList<int> selectedRows(const QListWidget *list)
{
    QList<int> rows;
    for (int i = 0; i < list->count(); ++i)
        if (list->item(i)->isSelected())
            rows << i;
    return rows;
}

void clickItem(QListWidget *list, int row)
{
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      list->visualItemRect(list->item(row)).center());
}

}  // namespace

class TestListWindow : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<WindowFixture> fixture;
    std::unique_ptr<QWidget> shell;  // stands for the tray shell window
    MainWindow *window = nullptr;

    // A list window on the menu folders and setting.ini as they are now, shown
    // inside a stand-in for the tray shell.
    void openWindow()
    {
        shell.reset();
        NoticeCloser notices(NoticeCloser::Which::NoticesOnly);  // no port: the bring-up says so
        window = new MainWindow;
        shell = std::make_unique<QWidget>();
        window->setParent(shell.get());
        shell->show();
        QVERIFY(QTest::qWaitForWindowExposed(shell.get()));
    }

private slots:
    void initTestCase() { buildInterfaceTexts(); }
    void init()
    {
        fixture = std::make_unique<WindowFixture>();
        writeSettingsGroup("SavedApp", {{"Alpha", "/bin/true"}, {"Beta", "/bin/sh"}, {"Gamma", "/bin/ls"}});
        openWindow();
    }
    void cleanup()
    {
        shell.reset();
        fixture.reset();
    }

    // The list fills the window above a 60-pixel bar whose buttons sit at its
    // right end; the drawn title bar never shows.
    void windowHasItsFixedFrame()
    {
        const auto *bottomBar = window->findChild<QLabel *>("lblBottom");
        const auto *titleBar = window->findChild<QLabel *>("lblTitle");
        const auto *minButton = window->findChild<QPushButton *>("btnMin");
        const auto *closeButton = window->findChild<QPushButton *>("btnClose");
        QVERIFY(bottomBar && titleBar && minButton && closeButton);
        QCOMPARE(window->size(), QSize(460, 600));
        QCOMPARE(window->minimumSize(), window->maximumSize());
        QCOMPARE(window->listWidget->geometry(), QRect(0, 0, 460, 540));
        QCOMPARE(bottomBar->geometry(), QRect(0, 540, 460, 60));
        QCOMPARE(window->btnCancel->geometry(), QRect(460 - 15 - 140, 15, 140, 30));
        QCOMPARE(window->btnOK->geometry(), QRect(460 - 15 - 140 - 10 - 140, 15, 140, 30));
        QVERIFY(!titleBar->isVisible());
        QVERIFY(!minButton->isVisible());
        QVERIFY(!closeButton->isVisible());
        QCOMPARE(window->btnOK->text(), textOK);
        QCOMPARE(window->btnCancel->text(), textCancel);
    }

    // The list shows the catalogue in its order, one 140 x 110 item per entry,
    // the restored selection selected. A program added by hand joins the end
    // of the list at once, unselected, and the saved notice has the window as
    // its parent; a name the list already shows gets the refusal, with no parent.
    void listShowsTheCatalogueAndTakesProgramsAddedByHand()
    {
        writeDesktopEntry(fixture->menuDir("low") + "/zoom.desktop", "Zoom");
        writeDesktopEntry(fixture->menuDir("low") + "/beta.desktop", "Beta");
        writeSettingsGroup("AppName", {{"app0", "Gamma"}, {"app1", "Zoom"}});
        openWindow();
        QListWidget *list = window->listWidget;
        QCOMPARE(itemTexts(list), QStringList({"Beta", "Zoom", "Alpha", "Beta", "Gamma"}));
        QCOMPARE(selectedRows(list), QList<int>({1, 4}));
        for (int i = 0; i < list->count(); ++i) {
            QCOMPARE(list->item(i)->sizeHint(), QSize(140, 110));
            QVERIFY(!list->item(i)->icon().isNull());
        }

        NoticeCloser notices(NoticeCloser::Which::NoticesOnly);
        window->addSavedApp(QString::fromUtf8("编辑器"), "/bin/true");
        window->addSavedApp("Zoom", "/bin/true");
        QCOMPARE(notices.texts(), QStringList({textSettingsSaved, textProgramExists}));
        QCOMPARE(notices.parents(), QList<QWidget *>({window, nullptr}));
        QCOMPARE(itemTexts(list), QStringList({"Beta", "Zoom", "Alpha", "Beta", "Gamma", QString::fromUtf8("编辑器")}));
        QCOMPARE(selectedRows(list), QList<int>({1, 4}));
        QCOMPARE(window->findApp(QString::fromUtf8("编辑器")).path, QString("/bin/true"));
    }

    void clickTogglesOneItemAndLeavesTheOthers()
    {
        QListWidget *list = window->listWidget;
        QCOMPARE(list->count(), 3);
        clickItem(list, 0);
        QCOMPARE(selectedRows(list), QList<int>({0}));
        clickItem(list, 2);
        QCOMPARE(selectedRows(list), QList<int>({0, 2}));
        clickItem(list, 0);
        QCOMPARE(selectedRows(list), QList<int>({2}));
    }

    void cancelClosesTheShellAndTheSelectionStays()
    {
        clickItem(window->listWidget, 1);
        QTest::mouseClick(window->btnCancel, Qt::LeftButton);
        QVERIFY(!shell->isVisible());
        shell->show();
        QVERIFY(QTest::qWaitForWindowExposed(shell.get()));
        QCOMPARE(selectedRows(window->listWidget), QList<int>({1}));
    }

    void closeRequestToTheListOnlyHidesIt()
    {
        window->setParent(nullptr);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QVERIFY(!window->close());
        QVERIFY(!window->isVisible());
        window->setParent(shell.get());
    }

    // A notice asked for while another of the window is up is dropped at
    // once: here OK with nothing selected while the port notice is up.
    void secondNoticeIsSkippedWhileOneIsUp()
    {
        QStringList shownTexts;
        bool secondReturned = false;
        QTimer::singleShot(50, [&] {
            auto *box = qobject_cast<HMessageBox *>(QApplication::activeModalWidget());
            QVERIFY(box);
            QVERIFY(box == window->messageBox);
            QVERIFY(window->listWidget->selectedItems().isEmpty());
            window->sltSendApplication();  // must return without a box of its own
            secondReturned = true;
            QCOMPARE(QApplication::activeModalWidget(), box);
            box->close();
        });
        bool extraBox = false;
        QTimer safety;  // a second box would hold the first lambda: end it
        safety.setSingleShot(true);
        connect(&safety, &QTimer::timeout, [&] {
            if (QWidget *box = QApplication::activeModalWidget()) {
                extraBox = true;
                box->close();
            }
        });
        safety.start(3000);
        window->reopenPort("COM1");  // no port here: "Serial port open failed"
        QVERIFY(secondReturned);
        QVERIFY(!extraBox);
        QCOMPARE(window->messageBox, nullptr);
    }
};

QTEST_MAIN(TestListWindow)
#include "tst_listwindow.moc"

// The list window as the user sees it: its fixed frame, selection by click,
// Cancel and close requests, and one notice at a time.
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

private slots:
    void initTestCase() { buildInterfaceTexts(); }
    void init()
    {
        fixture = std::make_unique<WindowFixture>();
        writeSettingsGroup("SavedApp", {{"Alpha", "/bin/true"}, {"Beta", "/bin/sh"}, {"Gamma", "/bin/ls"}});
        NoticeCloser notices(NoticeCloser::Which::NoticesOnly);
        window = new MainWindow;
        shell = std::make_unique<QWidget>();
        window->setParent(shell.get());
        shell->show();
        QVERIFY(QTest::qWaitForWindowExposed(shell.get()));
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
        QCOMPARE(window->size(), QSize(460, 600));
        QCOMPARE(window->minimumSize(), window->maximumSize());
        QCOMPARE(window->listWidget->geometry(), QRect(0, 0, 460, 540));
        QCOMPARE(window->lblBottom->geometry(), QRect(0, 540, 460, 60));
        QCOMPARE(window->btnCancel->geometry(), QRect(460 - 15 - 140, 15, 140, 30));
        QCOMPARE(window->btnOK->geometry(), QRect(460 - 15 - 140 - 10 - 140, 15, 140, 30));
        QVERIFY(!window->lblTitle->isVisible());
        QVERIFY(!window->btnMin->isVisible());
        QVERIFY(!window->btnClose->isVisible());
        QCOMPARE(window->btnOK->text(), textOK);
        QCOMPARE(window->btnCancel->text(), textCancel);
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

    // A notice asked for while another of the window is up is dropped at once.
    void secondNoticeIsSkippedWhileOneIsUp()
    {
        QStringList shownTexts;
        bool secondReturned = false;
        QTimer::singleShot(50, [&] {
            auto *box = qobject_cast<HMessageBox *>(QApplication::activeModalWidget());
            QVERIFY(box);
            QVERIFY(box == window->messageBox);
            window->showNotice(textSettingsSaved);  // must return without a box of its own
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
        window->showNotice(textPortOpenFailed);
        QVERIFY(secondReturned);
        QVERIFY(!extraBox);
        QCOMPARE(window->messageBox, nullptr);
    }
};

QTEST_MAIN(TestListWindow)
#include "tst_listwindow.moc"

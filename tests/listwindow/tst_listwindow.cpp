// The list window as the user sees it: its fixed frame, the catalogue in its
// list, selection by click and by finger, Cancel and close requests, and one
// notice at a time.
#include <QAccessible>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QScroller>
#include <QStyleHints>
#include <QToolTip>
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

QPoint itemCentre(const QListWidget *list, int row)
{
    return list->visualItemRect(list->item(row)).center();
}

// Who makes the mouse events that stand for a touch: the toolkit, of a touch
// no widget takes (Linux), or the system, which sends them along with the
// touch itself (Windows: its touch screen is registered as emulating the mouse).
enum class TouchMouse { ByToolkit, BySystem };

// One finger on a touch screen, on the list's viewport.
class Finger
{
public:
    Finger(QWidget *viewport, TouchMouse mouse)
        : viewport(viewport), mouse(mouse), device(touchScreen(mouse))
    {
    }

    void press(QPoint at)
    {
        QTest::touchEvent(viewport, device).press(0, at, viewport);
        systemMouse(QEvent::MouseButtonPress, at, Qt::LeftButton);
        position = at;
    }
    // Moves in steps of about 15 pixels, 10 ms apart: a brisk swipe.
    void moveTo(QPoint to)
    {
        const QPoint from = position;
        const int steps = qMax(1, (to - from).manhattanLength() / 15);
        for (int i = 1; i <= steps; ++i) {
            QTest::qWait(10);
            position = from + (to - from) * i / steps;
            QTest::touchEvent(viewport, device).move(0, position, viewport);
            systemMouse(QEvent::MouseMove, position, Qt::LeftButton);
        }
    }
    void release()
    {
        QTest::touchEvent(viewport, device).release(0, position, viewport);
        systemMouse(QEvent::MouseButtonRelease, position, Qt::NoButton);
    }

private:
    static QTouchDevice *touchScreen(TouchMouse mouse)
    {
        static QTouchDevice *plain = QTest::createTouchDevice(QTouchDevice::TouchScreen);
        static QTouchDevice *emulating = [] {
            QTouchDevice *device = QTest::createTouchDevice(QTouchDevice::TouchScreen);
            device->setCapabilities(device->capabilities() | QTouchDevice::MouseEmulation);
            return device;
        }();
        return mouse == TouchMouse::BySystem ? emulating : plain;
    }

    void systemMouse(QEvent::Type type, QPoint at, Qt::MouseButtons buttons)
    {
        if (mouse != TouchMouse::BySystem)
            return;
        QMouseEvent event(type, at, viewport->mapTo(viewport->window(), at), viewport->mapToGlobal(at),
                          Qt::LeftButton, buttons, Qt::NoModifier, Qt::MouseEventSynthesizedBySystem);
        QApplication::sendEvent(viewport, &event);
    }

    QWidget *viewport;
    TouchMouse mouse;
    QTouchDevice *device;
    QPoint position;
};

enum class Gesture { Swipe, Tap, LongPress, LongPressThenDrag, TapOnMovingList };

}  // namespace

Q_DECLARE_METATYPE(TouchMouse)
Q_DECLARE_METATYPE(Gesture)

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

    // The window on 30 programs added by hand (and nothing else), more than
    // it shows at once, with the second one selected.
    void openLongList()
    {
        QFile::remove(settingsPath());
        QList<QPair<QString, QString>> programs;
        for (int i = 0; i < 30; ++i)
            programs.append({QStringLiteral("Program %1").arg(i, 2, 10, QLatin1Char('0')), "/bin/true"});
        writeSettingsGroup("SavedApp", programs);
        writeSettingsGroup("AppName", {{"app0", "Program 01"}});
        openWindow();
        QVERIFY2(window->listWidget->verticalScrollBar()->maximum() > 0, "the list must be longer than the window");
        QCOMPARE(selectedRows(window->listWidget), QList<int>{1});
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

    // A finger on a list longer than the window (30 programs, the second one
    // selected). A swipe up scrolls the list on after the finger lifts and
    // selects nothing; a tap toggles the item under it; a long press, held
    // still or dragged, selects nothing; a tap on a list still moving from a
    // swipe only stops it. The same whoever makes the mouse events that stand
    // for the touch.
    void fingerOnTheList_data()
    {
        QTest::addColumn<Gesture>("gesture");
        QTest::addColumn<TouchMouse>("mouse");
        QTest::addColumn<QList<int>>("selectedAfter");
        QTest::addColumn<bool>("scrolls");
        for (TouchMouse mouse : {TouchMouse::ByToolkit, TouchMouse::BySystem}) {
            const char *by = mouse == TouchMouse::ByToolkit ? "mouse by toolkit" : "mouse by system";
            QTest::addRow("swipe, %s", by) << Gesture::Swipe << mouse << QList<int>{1} << true;
            QTest::addRow("tap, %s", by) << Gesture::Tap << mouse << QList<int>{1, 4} << false;
            QTest::addRow("long press, %s", by) << Gesture::LongPress << mouse << QList<int>{1} << false;
            QTest::addRow("long press then drag, %s", by)
                << Gesture::LongPressThenDrag << mouse << QList<int>{1} << true;
            QTest::addRow("tap on a moving list, %s", by)
                << Gesture::TapOnMovingList << mouse << QList<int>{1} << true;
        }
    }

    void fingerOnTheList()
    {
        QFETCH(Gesture, gesture);
        QFETCH(TouchMouse, mouse);
        QFETCH(QList<int>, selectedAfter);
        QFETCH(bool, scrolls);
        openLongList();
        if (QTest::currentTestFailed())
            return;
        QListWidget *list = window->listWidget;
        QWidget *viewport = list->viewport();
        QScrollBar *bar = list->verticalScrollBar();

        const int holdMs = QGuiApplication::styleHints()->mousePressAndHoldInterval() + 300;
        const QPoint low = itemCentre(list, 13);  // in the fifth row, near the bottom
        const QPoint high = low - QPoint(0, 300);
        Finger finger(viewport, mouse);
        switch (gesture) {
        case Gesture::Swipe:
        case Gesture::TapOnMovingList: {
            // Kinetic: the list goes on after the finger has left it. The
            // flick's speed is taken from when the events are handled, so on
            // a loaded machine a swipe may come through too slowly to count
            // as one: up to three swipes, each from the top of the list.
            bool goesOn = false;
            for (int attempt = 0; attempt < 3 && !goesOn; ++attempt) {
                QScroller::scroller(viewport)->stop();
                bar->setValue(0);
                finger.press(low);
                finger.moveTo(high);
                finger.release();
                const int atRelease = bar->value();
                QVERIFY(atRelease > 0);
                goesOn = QTest::qWaitFor([&] { return bar->value() > atRelease; }, 2000);
            }
            QVERIFY2(goesOn, "the list stopped when the finger left it, in three swipes");
            if (gesture == Gesture::TapOnMovingList) {
                finger.press(viewport->rect().center());
                finger.release();
                const int stoppedAt = bar->value();
                QTest::qWait(300);
                QCOMPARE(bar->value(), stoppedAt);
            }
            break;
        }
        case Gesture::Tap:
            finger.press(itemCentre(list, 4));
            QTest::qWait(50);
            finger.release();
            break;
        case Gesture::LongPress:
            finger.press(itemCentre(list, 4));
            QTest::qWait(holdMs);
            finger.release();
            break;
        case Gesture::LongPressThenDrag:
            finger.press(low);
            QTest::qWait(holdMs);
            finger.moveTo(high);
            finger.release();
            break;
        }
        QTRY_COMPARE_WITH_TIMEOUT(QScroller::scroller(viewport)->state(), QScroller::Inactive, 5000);
        QCOMPARE(selectedRows(list), selectedAfter);
        QCOMPARE(bar->value() > 0, scrolls);
    }

    // The mouse keeps the list's own drag selection: a drag from the first
    // item to the fifth selects the four in the rectangle it spans, and the
    // list does not move.
    void mouseDragStillSelectsWhatItSpans()
    {
        openLongList();
        if (QTest::currentTestFailed())
            return;
        QListWidget *list = window->listWidget;
        QWidget *viewport = list->viewport();
        const QPoint from = itemCentre(list, 0);
        const QPoint to = itemCentre(list, 4);
        QTest::mousePress(viewport, Qt::LeftButton, {}, from);
        for (int i = 1; i <= 10; ++i) {
            QMouseEvent move(QEvent::MouseMove, from + (to - from) * i / 10, viewport->mapToGlobal(from + (to - from) * i / 10),
                             Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(viewport, &move);
        }
        QTest::mouseRelease(viewport, Qt::LeftButton, {}, to);
        QCOMPARE(selectedRows(list), QList<int>({0, 1, 3, 4}));
        QCOMPARE(list->verticalScrollBar()->value(), 0);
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

    // Tab reaches the list, OK and Cancel in that order, round again; the
    // list has the focus when the window comes up.
    void tabReachesTheListOkAndCancel()
    {
        shell->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(shell.get()));
        QCOMPARE(QApplication::focusWidget(), window->listWidget);
        const QList<QWidget *> order {window->btnOK, window->btnCancel, window->listWidget};
        for (QWidget *next : order) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), next);
        }
    }

    // Space toggles the item that has the focus; the arrows move the focus
    // and leave the selection as it is.
    void spaceTogglesTheItemWithTheFocus()
    {
        shell->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(shell.get()));
        QListWidget *list = window->listWidget;
        QCOMPARE(QApplication::focusWidget(), list);
        list->setCurrentRow(0, QItemSelectionModel::NoUpdate);
        // As a keyboard types: to whatever has the focus.
        const auto press = [](Qt::Key key) { QTest::keyClick(QApplication::focusWidget(), key); };
        press(Qt::Key_Space);
        QCOMPARE(selectedRows(list), QList<int>({0}));
        press(Qt::Key_Right);
        QCOMPARE(selectedRows(list), QList<int>({0}));
        press(Qt::Key_Space);
        QCOMPARE(selectedRows(list), QList<int>({0, 1}));
        press(Qt::Key_Left);
        press(Qt::Key_Space);
        QCOMPARE(selectedRows(list), QList<int>({1}));
    }

    // Return or Enter anywhere in the window presses OK (nothing is selected
    // here, so OK says so), Escape presses Cancel (the shell hides); wherever
    // the focus is in the window.
    void returnPressesOkAndEscapeCancel_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("focus");
        QTest::addColumn<bool>("sends");
        for (const char *focus : {"listWidget", "btnOK", "btnCancel"}) {
            QTest::addRow("Return on %s", focus) << int(Qt::Key_Return) << focus << true;
            QTest::addRow("Enter on %s", focus) << int(Qt::Key_Enter) << focus << true;
            QTest::addRow("Escape on %s", focus) << int(Qt::Key_Escape) << focus << false;
        }
    }
    void returnPressesOkAndEscapeCancel()
    {
        QFETCH(int, key);
        QFETCH(QString, focus);
        QFETCH(bool, sends);
        shell->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(shell.get()));
        auto *target = window->findChild<QWidget *>(focus);
        QVERIFY(target);
        target->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), target);
        NoticeCloser notices(NoticeCloser::Which::NoticesOnly);
        QTest::keyClick(target, Qt::Key(key));
        if (sends) {
            QTRY_COMPARE(notices.texts(), QStringList{textSelectAtLeastOne});
            QVERIFY(shell->isVisible());
        } else {
            QVERIFY(notices.texts().isEmpty());
            QVERIFY(!shell->isVisible());
        }
    }

    // A screen reader hears the list's name and what selecting does, each
    // program's whole name and whether it is selected.
    void listIsNamedForScreenReaders()
    {
        QListWidget *list = window->listWidget;
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(list);
        QVERIFY(accessible);
        QCOMPARE(accessible->text(QAccessible::Name), textPrograms);
        QCOMPARE(accessible->text(QAccessible::Description), textProgramsDescription);
        QAccessibleInterface *first = nullptr;
        for (int i = 0; i < accessible->childCount() && !first; ++i)
            if (accessible->child(i)->text(QAccessible::Name) == QLatin1String("Alpha"))
                first = accessible->child(i);
        QVERIFY(first);
        QVERIFY(first->state().selectable);
        QVERIFY(!first->state().selected);
        list->item(0)->setSelected(true);
        QVERIFY(first->state().selected);
    }

    // A name too long for its tile is elided there: the tile's tool tip (and
    // its accessible name) is the whole name. A name that fits has no tool tip.
    void elidedNameComesWholeAsToolTip()
    {
        const QString longName = QStringLiteral("Alpha Spreadsheet Professional Edition 2024");
        {
            NoticeCloser notices(NoticeCloser::Which::NoticesOnly);  // "Settings have been saved."
            window->addSavedApp(longName, "/bin/true");
        }
        QListWidget *list = window->listWidget;
        const int row = list->count() - 1;
        QCOMPARE(list->item(row)->text(), longName);
        const auto toolTipAt = [list](int row) {
            QToolTip::hideText();
            QTest::qWaitFor([] { return !QToolTip::isVisible(); });
            const QPoint at = itemCentre(list, row);
            QHelpEvent help(QEvent::ToolTip, at, list->viewport()->mapToGlobal(at));
            QApplication::sendEvent(list->viewport(), &help);
            return QToolTip::isVisible() ? QToolTip::text() : QString();
        };
        QCOMPARE(toolTipAt(row), longName);
        QCOMPARE(toolTipAt(0), QString());
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(list);
        QStringList names;
        for (int i = 0; i < accessible->childCount(); ++i)
            names << accessible->child(i)->text(QAccessible::Name);
        QVERIFY2(names.contains(longName), qPrintable(names.join(", ")));
    }

    // Given less height than its own (a low work area at a high scale), the
    // window shrinks its list and keeps the bottom bar whole below it; given
    // more again, it has its 600 again.
    void windowShrinksItsListToTheHeightItMayHave()
    {
        const auto *bottomBar = window->findChild<QLabel *>("lblBottom");
        window->fitIntoHeight(400);
        QCOMPARE(window->size(), QSize(460, 400));
        QCOMPARE(window->listWidget->height(), 340);
        QTRY_COMPARE(bottomBar->geometry(), QRect(0, 340, 460, 60));
        window->fitIntoHeight(1000);
        QCOMPARE(window->size(), QSize(460, 600));
        QTRY_COMPARE(bottomBar->geometry(), QRect(0, 540, 460, 60));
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

// The tray shell, the interface texts and catalogs, the language switch and
// the message box, in-process (offscreen), from a private copy of this
// program so that setting.ini beside it is ours alone (see privatecopy.h).
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTranslator>
#include <cstdio>
#include <csignal>
#include <sys/mount.h>
#include <unistd.h>
#include <memory>

#include "app/channel/instancechannel.h"
#include "app/shell/HMainWindows.h"
#include "app/status/statusfile.h"
#include "catalogue/dialog/HAddApplication.h"
#include "listwindow/MainWindow.h"
#include "messages/linkwatch.h"
#include "platform/gui/systemlanguage.h"
#include "tests/fixtures/displaypeer.h"
#include "tests/fixtures/noticecloser.h"
#include "tests/fixtures/privatecopy.h"
#include "tests/fixtures/ptypeer.h"
#include "tests/fixtures/settingsfile.h"
#include "ui/HMessageBox.h"
#include "ui/interfacetexts.h"

namespace {

struct TextRow {
    const char *name;
    QString *text;
    const char *english;
    const char *chinese;  // null: no catalog entry
};

const TextRow kTexts[] = {
    {"textPortSetting", &textPortSetting, "Port Setting", "串口设置"},
    {"textChinese", &textChinese, "Chinese", "中文"},
    {"textEnglish", &textEnglish, "English", "英文"},
    {"textLanguage", &textLanguage, "Language", "语言"},
    {"textSetting", &textSetting, "Setting", "设置"},
    {"textTitle", &textTitle, "Vantor Assistant", nullptr},
    {"textExit", &textExit, "Exit", "退出"},
    {"textAdd", &textAdd, "Add", "添加"},
    {"textSelectAtLeastOne", &textSelectAtLeastOne, "Please select at least one application.", "请至少选择一个应用程序"},
    {"textPortOpenFailed", &textPortOpenFailed, "Serial port open failed", "串口打开失败"},
    {"textSettingsSaved", &textSettingsSaved, "Settings have been saved.", "配置已保存"},
    {"textOK", &textOK, "OK", "确定"},
    {"textCancel", &textCancel, "Cancel", "取消"},
    {"textName", &textName, "Name", "名称"},
    {"textPath", &textPath, "Path", "路径"},
    {"textProgramExists", &textProgramExists, "The program already exists in the list.", "列表中已存在该程序"},
    {"textBrowse", &textBrowse, "Browse", "浏览"},
    {"textSelectExecutable", &textSelectExecutable, "Please select the executable file", "请选择可执行程序"},
    {"textFillName", &textFillName, "Please fill in the program name.", "请填写程序名称"},
    {"textFillPath", &textFillPath, "Please fill in the program path.", "请填写程序路径"},
    {"textSelectFile", &textSelectFile, "Select File", "选择文件"},
    {"textAlreadyRunning", &textAlreadyRunning, "An instance has already been running.", "已经有一个实例在运行"},
    {"textNameHasSeparator", &textNameHasSeparator, "The program name cannot contain / or \\.", "程序名称不能包含 / 或 \\"},
    {"textCannotAddItself", &textCannotAddItself, "The program cannot add itself to the list.", "程序不能将自身添加到列表中"},
    {"textStartAtLogin", &textStartAtLogin, "Start at login", "登录时启动"},
    {"textDisplayOnPort", &textDisplayOnPort, "Display on %1", "显示器已连接到 %1"},
    {"textNoDisplayFound", &textNoDisplayFound, "No display found", "未找到显示器"},
    {"textConnectionLost", &textConnectionLost, "Connection lost, waiting for %1", "连接已断开，正在等待 %1"},
    {"textPortOpen", &textPortOpen, "%1 open", "%1 已打开"},
    {"textSearchingForDisplay", &textSearchingForDisplay, "Searching for the display…", "正在查找显示器…"},
    {"textSearchForDisplay", &textSearchForDisplay, "Search for the display", "查找显示器"},
    {"textPrograms", &textPrograms, "Programs", "程序"},
    {"textProgramsDescription", &textProgramsDescription,
     "Space selects or deselects a program. OK sends the selected programs to the display.",
     "空格键选择或取消选择程序。确定将所选程序发送到显示器。"},
};

QString chineseOf(const TextRow &row)
{
    return row.chinese ? QString::fromUtf8(row.chinese) : QString::fromUtf8(row.english);
}

QString english(const char *source) { return QString::fromUtf8(source); }
QString chinese(const char *source)
{
    for (const TextRow &row : kTexts)
        if (qstrcmp(row.english, source) == 0)
            return chineseOf(row);
    return QString();
}

// A text of the toolkit's own catalog, to tell which toolkit language is installed.
QString toolkitCancel() { return QCoreApplication::translate("QProgressDialog", "Cancel"); }

// The catalogs that start-up installs for a system language, for as long as this lives.
class StartupCatalogs
{
public:
    explicit StartupCatalogs(bool chineseSystem)
    {
        if (chineseSystem) {
            program.load(QStringLiteral(":/ima/cn.qm"));
            toolkit.load(QStringLiteral(":/ima/qt_zh_CN.qm"));
            QCoreApplication::installTranslator(&toolkit);
        } else {
            program.load(QStringLiteral(":/ima/en.qm"));
        }
        QCoreApplication::installTranslator(&program);
        buildInterfaceTexts();
    }
    ~StartupCatalogs()
    {
        QCoreApplication::removeTranslator(&program);
        QCoreApplication::removeTranslator(&toolkit);
        buildInterfaceTexts();  // back to the source texts
    }

private:
    QTranslator toolkit;
    QTranslator program;
};

QAction *exitAction(HMainWindows *shell)
{
    const QList<QAction *> actions = shell->trayIcon->contextMenu()->actions();
    return actions.isEmpty() ? nullptr : actions.last();
}

// Every text of the tray menu, in order: a sub-menu's title, then its
// entries indented by two blanks; separators are left out.
QStringList trayMenuTexts(HMainWindows *shell)
{
    QStringList texts;
    for (QAction *entry : shell->trayIcon->contextMenu()->actions()) {
        if (entry->isSeparator())
            continue;
        if (!entry->menu()) {
            texts += entry->text();
            continue;
        }
        texts += entry->menu()->title();
        for (QAction *choice : entry->menu()->actions())
            if (!choice->isSeparator())
                texts += QStringLiteral("  ") + choice->text();
    }
    return texts;
}

// The language and port actions as `menu` offers them, through its sub-menus.
QList<QAction *> choiceActions(QMenu *menu)
{
    QList<QAction *> actions;
    for (QAction *entry : menu->actions())
        if (entry->menu())
            for (QAction *choice : entry->menu()->actions())
                if (!choice->isSeparator())
                    actions += choice;
    return actions;
}

// Opens `menu` and clicks `action` in it, as the user would: a disabled
// action does nothing.
void chooseFromMenu(QMenu *menu, QAction *action)
{
    menu->popup(QPoint(10, 10));
    if (!QTest::qWaitForWindowExposed(menu))
        return;
    QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, menu->actionGeometry(action).center());
    menu->hide();
}

QList<HMessageBox *> visibleMessageBoxes()
{
    QList<HMessageBox *> boxes;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *box = qobject_cast<HMessageBox *>(w))
            if (box->isVisible())
                boxes << box;
    return boxes;
}

}  // namespace

class TestShell : public QObject
{
    Q_OBJECT

    NoticeCloser *closer = nullptr;

    // MainWindow's bring-up finds no display and shows a notice: the closer ends it.
    std::unique_ptr<HMainWindows> makeShell()
    {
        auto shell = std::make_unique<HMainWindows>();
        // The start's no-display notice holds up nothing: it is closed once
        // the event loop runs.
        if (!shell->mainWindow->portFound)
            closer->waitForCount(1);
        closer->clear();
        return shell;
    }

private slots:
    void initTestCase()
    {
        closer = new NoticeCloser(20, this);
    }

    void init()
    {
        QFile::remove(settingsPath());
        closer->clear();
        closer->resume();
    }

    // Each catalog entry, and the text built from it by either start-up language.
    void catalogs_data()
    {
        QTest::addColumn<int>("row");
        for (int i = 0; i < int(sizeof kTexts / sizeof kTexts[0]); ++i)
            QTest::newRow(kTexts[i].name) << i;
    }

    void catalogs()
    {
        QFETCH(int, row);
        const TextRow &text = kTexts[row];
        const QString source = QString::fromUtf8(text.english);

        QTranslator en;
        QTranslator cn;
        QVERIFY(en.load(QStringLiteral(":/ima/en.qm")));
        QVERIFY(cn.load(QStringLiteral(":/ima/cn.qm")));
        if (text.chinese) {
            QCOMPARE(en.translate("QObject", text.english), source);
            QCOMPARE(cn.translate("QObject", text.english), QString::fromUtf8(text.chinese));
        } else {
            QVERIFY(en.translate("QObject", text.english).isNull());
            QVERIFY(cn.translate("QObject", text.english).isNull());
        }

        {
            StartupCatalogs chineseSystem(true);
            QCOMPARE(*text.text, chineseOf(text));
        }
        {
            StartupCatalogs englishSystem(false);
            QCOMPARE(*text.text, source);
        }
    }

    void toolkitCatalogLoadsFromResource()
    {
        QTranslator toolkit;
        QVERIFY(toolkit.load(QStringLiteral(":/ima/qt_zh_CN.qm")));
        QCOMPARE(toolkit.translate("QProgressDialog", "Cancel"), QString::fromUtf8("取消"));
        QCOMPARE(toolkitCancel(), QStringLiteral("Cancel"));
    }

    void systemLanguage_data()
    {
        QTest::addColumn<QByteArray>("lcAll");
        QTest::addColumn<QByteArray>("lcMessages");
        QTest::addColumn<QByteArray>("lang");
        QTest::addColumn<int>("expected");
        const int en = platform::kLangEnglishUS;
        const int zh = platform::kLangChinesePRC;
        QTest::newRow("nothing set") << QByteArray() << QByteArray() << QByteArray() << en;
        QTest::newRow("LANG zh_CN.UTF-8") << QByteArray() << QByteArray() << QByteArray("zh_CN.UTF-8") << zh;
        QTest::newRow("LANG zh_CN") << QByteArray() << QByteArray() << QByteArray("zh_CN") << zh;
        QTest::newRow("LANG zh_TW is English") << QByteArray() << QByteArray() << QByteArray("zh_TW.UTF-8") << en;
        QTest::newRow("LANG zh_CNX is English") << QByteArray() << QByteArray() << QByteArray("zh_CNX") << en;
        QTest::newRow("LC_MESSAGES before LANG") << QByteArray() << QByteArray("zh_CN.GB2312") << QByteArray("C") << zh;
        QTest::newRow("LC_ALL before all") << QByteArray("C") << QByteArray("zh_CN.UTF-8") << QByteArray("zh_CN.UTF-8") << en;
        QTest::newRow("LC_ALL Chinese") << QByteArray("zh_CN.UTF-8") << QByteArray() << QByteArray("en_US.UTF-8") << zh;
    }

    void systemLanguage()
    {
        QFETCH(QByteArray, lcAll);
        QFETCH(QByteArray, lcMessages);
        QFETCH(QByteArray, lang);
        QFETCH(int, expected);
        const auto set = [](const char *name, const QByteArray &value) {
            if (value.isEmpty())
                qunsetenv(name);
            else
                qputenv(name, value);
        };
        set("LC_ALL", lcAll);
        set("LC_MESSAGES", lcMessages);
        set("LANG", lang);
        const int id = platform::systemDefaultLangId();
        set("LC_ALL", QByteArray());
        set("LC_MESSAGES", QByteArray());
        set("LANG", "C");
        QCOMPARE(id, expected);
    }

    void portCheckMarkAtStart_data()
    {
        QTest::addColumn<QString>("saved");  // null: no key
        QTest::addColumn<bool>("com1");
        QTest::addColumn<bool>("com2");
        QTest::newRow("COM1") << QStringLiteral("COM1") << true << false;
        QTest::newRow("COM2") << QStringLiteral("COM2") << false << true;
        QTest::newRow("lower-case com2") << QStringLiteral("com2") << false << false;
        QTest::newRow("COM3") << QStringLiteral("COM3") << false << false;
        QTest::newRow("no key") << QString() << false << false;
    }

    void portCheckMarkAtStart()
    {
        QFETCH(QString, saved);
        QFETCH(bool, com1);
        QFETCH(bool, com2);
        if (!saved.isNull())
            writeSetting(QStringLiteral("Port/Name"), saved);
        auto shell = makeShell();
        QCOMPARE(shell->actionPortCOM1->isChecked(), com1);
        QCOMPARE(shell->actionPortCOM2->isChecked(), com2);
    }

    // The choice is kept whether or not the port opens, and survives a restart.
    void portActionOnMissingPort()
    {
        StartupCatalogs englishSystem(false);
        auto shell = makeShell();
        shell->actionPortCOM2->trigger();
        QCOMPARE(closer->texts(), QStringList{QStringLiteral("Serial port open failed")});
        QVERIFY(shell->actionPortCOM2->isChecked());
        QVERIFY(!shell->actionPortCOM1->isChecked());
        QCOMPARE(savedValue(QStringLiteral("Port/Name")), QStringLiteral("COM2"));

        // The checked action again: still checked, and the port is tried again.
        shell->actionPortCOM2->trigger();
        QCOMPARE(closer->count(), 2);
        QVERIFY(shell->actionPortCOM2->isChecked());

        shell.reset();
        auto restarted = makeShell();
        QVERIFY(restarted->actionPortCOM2->isChecked());
    }

    // A port that exists is closed and reopened: what the program writes reaches it.
    void portActionReopensTheLink()
    {
        PtyPeer peer(qEnvironmentVariable("VANTOR_PORTS") + QStringLiteral("/COM1"));
        QVERIFY(peer.isOpen());
        auto shell = makeShell();  // the silent peer fails the probe; the bring-up closes COM1
        peer.readFor(50);

        shell->actionPortCOM1->trigger();
        QCOMPARE(closer->count(), 0);
        QVERIFY(shell->actionPortCOM1->isChecked());
        QCOMPARE(savedValue(QStringLiteral("Port/Name")), QStringLiteral("COM1"));
        shell->mainWindow->sendText("hello");
        QVERIFY(!peer.readExactly(256, 2000).isEmpty());
    }

    // A port chosen by hand opens without a probe: the display may not be
    // behind it, so --status and the status file do not call it connected
    // (0) but "open, not probed" (5); a probed display is 0.
    void statusOfAPortChosenByHand()
    {
        const QString com1 = qEnvironmentVariable("VANTOR_PORTS") + QStringLiteral("/COM1");
        auto peer = std::make_unique<PtyPeer>(com1);
        QVERIFY(peer->isOpen());
        std::unique_ptr<HMainWindows> shell;
        {
            ProbeAnswerer answer(*peer);
            shell = makeShell();
        }
        const QString device = QFileInfo(com1).canonicalFilePath();
        QTemporaryDir folder;
        StatusFileWriter statusFile(folder.path());
        const auto recorded = [&] {
            const QString answer = instancechannel::statusAnswer(shell->mainWindow->linkStatus());
            statusFile.record(answer);
            return answer;
        };
        QCOMPARE(recorded(), QStringLiteral("0\tCOM1 connected (%1)").arg(device));
        QCOMPARE(readStatusFile(folder.path()).record.code, 0);

        shell->actionPortCOM1->trigger();
        QCOMPARE(recorded(), QStringLiteral("5\tCOM1 open, not probed (%1)").arg(device));
        const StatusReading reading = readStatusFile(folder.path());
        QCOMPARE(reading.record.code, 5);
        QCOMPARE(reading.record.line, QStringLiteral("COM1 open, not probed (%1)").arg(device));
    }

    // On a full disk the status file keeps its last whole answer: the new one
    // is not taken for written (the toolkit's buffered save would rename an
    // empty file into place and report success), and it is written once there
    // is room again. Needs root, for a small file system of its own.
    void statusFileOnAFullDisk()
    {
        if (::geteuid() != 0)
            QSKIP("needs root to mount a small file system");
        QTemporaryDir place;
        const QString folder = place.filePath(QStringLiteral("small"));
        QVERIFY(QDir().mkpath(folder));
        const QByteArray mountPoint = QFile::encodeName(folder);
        if (::mount("tmpfs", mountPoint.constData(), "tmpfs", 0, "size=64k,mode=0755") != 0)
            QSKIP("cannot mount a tmpfs here");
        const auto unmount = qScopeGuard([&] { ::umount2(mountPoint.constData(), MNT_DETACH); });

        StatusFileWriter statusFile(folder);
        statusFile.record(QStringLiteral("1\tno display"));
        QCOMPARE(readStatusFile(folder).record.line, QStringLiteral("no display"));

        const QString filler = folder + QStringLiteral("/filler");
        {
            QFile fill(filler);
            QVERIFY(fill.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
            const QByteArray block(1024, 'x');
            while (fill.write(block) == block.size()) {
            }
        }
        statusFile.record(QStringLiteral("0\tCOM3 connected"));
        const StatusReading full = readStatusFile(folder);
        QCOMPARE(full.freshness, StatusFreshness::Current);
        QCOMPARE(full.record.line, QStringLiteral("no display"));

        QVERIFY(QFile::remove(filler));
        QTRY_COMPARE_WITH_TIMEOUT(readStatusFile(folder).record.line, QStringLiteral("COM3 connected"), 10000);
        QCOMPARE(readStatusFile(folder).record.code, 0);
    }

    // While the list window shows a notice (OK with nothing selected), a
    // failing port choice adds none of its own, and the choice is still saved;
    // the next notice shows again.
    void portNoticeSkippedWhileListNoticeShows()
    {
        auto shell = makeShell();
        shell->mainWindow->listWidget->clearSelection();
        closer->pause();
        int boxesDuringChoice = -1;
        QTimer::singleShot(50, this, [&] {
            shell->actionPortCOM2->trigger();
            boxesDuringChoice = visibleMessageBoxes().size();
            shell->mainWindow->messageBox->close();
        });
        shell->mainWindow->sltSendApplication();
        QCOMPARE(boxesDuringChoice, 1);
        QVERIFY(shell->mainWindow->messageBox == nullptr);
        QVERIFY(shell->actionPortCOM2->isChecked());
        QCOMPARE(savedValue(QStringLiteral("Port/Name")), QStringLiteral("COM2"));

        closer->resume();
        shell->mainWindow->sltSendApplication();
        QCOMPARE(closer->texts(), QStringList{textSelectAtLeastOne});
    }

    void trayActivation_data()
    {
        QTest::addColumn<int>("reason");
        QTest::addColumn<bool>("shown");
        QTest::newRow("click") << int(QSystemTrayIcon::Trigger) << true;
        QTest::newRow("double click") << int(QSystemTrayIcon::DoubleClick) << true;
        QTest::newRow("context") << int(QSystemTrayIcon::Context) << false;
        QTest::newRow("middle click") << int(QSystemTrayIcon::MiddleClick) << false;
    }

    void trayActivation()
    {
        QFETCH(int, reason);
        QFETCH(bool, shown);
        auto shell = makeShell();
        shell->showMinimized();
        shell->hide();
        shell->trayiconActivated(QSystemTrayIcon::ActivationReason(reason));
        QCOMPARE(shell->isVisible(), shown);
        if (shown)
            QVERIFY(!shell->isMinimized());
    }

    void shellWindowAndMenus()
    {
        auto shell = makeShell();
        QCOMPARE(shell->windowFlags() & Qt::WindowType_Mask, Qt::Tool);
        QCOMPARE(shell->windowTitle(), QStringLiteral("Vantor Assistant v3.0.2.20160104"));
        QCOMPARE(shell->centralWidget(), static_cast<QWidget *>(shell->mainWindow));
        QVERIFY(!shell->trayIcon->icon().pixmap(96, 96).isNull());
        // Language and port choices beside Add, and above Exit in the tray menu.
        auto *startAtLogin = shell->findChild<QAction *>(QStringLiteral("actionStartAtLogin"));
        QVERIFY(startAtLogin);
        QCOMPARE(shell->menuSetting->actions().mid(0, 4),
                 (QList<QAction *>{shell->actionAdd, shell->menuLanguage->menuAction(),
                                   shell->menuPortSetting->menuAction(), startAtLogin}));
        QVERIFY(startAtLogin->isCheckable());
        const QList<QAction *> tray = shell->trayIcon->contextMenu()->actions();
        QVERIFY(tray.indexOf(shell->menuLanguage->menuAction()) >= 0);
        QVERIFY(tray.indexOf(shell->menuPortSetting->menuAction()) < tray.indexOf(exitAction(shell.get())));
        QCOMPARE(exitAction(shell.get())->text(), QStringLiteral("Exit"));
    }

    // Without a notification area (none under the offscreen platform) the
    // tray menu cannot be reached: the Setting menu ends with the same Exit.
    void exitInSettingMenuWithoutNotificationArea()
    {
        QVERIFY(!QSystemTrayIcon::isSystemTrayAvailable());
        auto shell = makeShell();
        QAction *exit = exitAction(shell.get());
        QVERIFY(exit);
        QCOMPARE(shell->menuSetting->actions().last(), exit);
        QVERIFY(shell->menuSetting->actions().at(4)->isSeparator());
        QCOMPARE(shell->menuSetting->actions().size(), 6);
        QVERIFY(exit->isEnabled());
    }

    // "Start at login" shows the state each time the Setting menu opens (the
    // entry may change outside the program) and switches it. This copy is not
    // the installed one: it writes an entry of its own, or hides the
    // package's system-wide entry (a temporary XDG_CONFIG_DIRS) to switch off.
    void startAtLoginFollowsTheEntry_data()
    {
        QTest::addColumn<bool>("packageEntry");
        QTest::newRow("no system-wide entry") << false;
        QTest::newRow("the package's system-wide entry") << true;
    }
    void startAtLoginFollowsTheEntry()
    {
        QFETCH(bool, packageEntry);
        QTemporaryDir xdg;
        QVERIFY(xdg.isValid());
        const QByteArray configHome = qgetenv("XDG_CONFIG_HOME");
        const QByteArray configDirs = qgetenv("XDG_CONFIG_DIRS");
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(xdg.filePath("config")));
        qputenv("XDG_CONFIG_DIRS", QFile::encodeName(xdg.filePath("system")));
        const auto restore = qScopeGuard([&] {
            qputenv("XDG_CONFIG_HOME", configHome);
            qputenv("XDG_CONFIG_DIRS", configDirs);
        });
        const QString user = xdg.filePath("config/autostart/vantor-assistant.desktop");
        if (packageEntry) {
            QVERIFY(QDir().mkpath(xdg.filePath("system/autostart")));
            QFile entry(xdg.filePath("system/autostart/vantor-assistant.desktop"));
            QVERIFY(entry.open(QIODevice::WriteOnly));
            // A program that exists: the desktop skips an entry whose program is gone.
            entry.write("[Desktop Entry]\nType=Application\nName=Vantor Assistant\nExec="
                        + QFile::encodeName(QCoreApplication::applicationFilePath()) + "\n");
        }
        const auto userEntry = [&] {
            QFile file(user);
            return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
        };
        const auto openSettingMenu = [](HMainWindows *shell) {
            shell->menuSetting->popup(QPoint(10, 10));
            QTest::qWaitForWindowExposed(shell->menuSetting);
            shell->menuSetting->hide();
        };

        auto shell = makeShell();
        auto *action = shell->findChild<QAction *>(QStringLiteral("actionStartAtLogin"));
        QVERIFY(action);
        QCOMPARE(action->text(), QStringLiteral("Start at login"));
        openSettingMenu(shell.get());
        QCOMPARE(action->isChecked(), packageEntry);

        // Switched to the other state, and back. On: an entry that starts this
        // copy. Off: the package's entry hidden, or no entry at all.
        const QString ownEntry = "\nExec=" + QCoreApplication::applicationFilePath() + "\n";
        for (const bool on : {!packageEntry, packageEntry}) {
            chooseFromMenu(shell->menuSetting, action);
            QCOMPARE(action->isChecked(), on);
            if (on)
                QVERIFY2(userEntry().contains(ownEntry), qPrintable(userEntry()));
            else if (packageEntry)
                QVERIFY2(userEntry().contains("\nHidden=true\n"), qPrintable(userEntry()));
            else
                QVERIFY(!QFile::exists(user));
        }

        // Changed outside the program: the menu shows it when it next opens.
        QVERIFY(QDir().mkpath(QFileInfo(user).path()));
        QFile hidden(user);
        QVERIFY(hidden.open(QIODevice::WriteOnly));
        hidden.write("[Desktop Entry]\nType=Application\nName=Vantor Assistant\nHidden=true\n");
        hidden.close();
        openSettingMenu(shell.get());
        QVERIFY(!action->isChecked());
        QVERIFY(QFile::remove(user));
        openSettingMenu(shell.get());
        QCOMPARE(action->isChecked(), packageEntry);
    }

    // While a send runs, the port and language actions (the search for the
    // display among them) are disabled wherever they are offered (tray menu
    // and Setting menu) and do nothing when triggered; afterwards they work again.
    void portAndLanguageActionsWaitForASend()
    {
        StartupCatalogs englishSystem(false);
        auto shell = makeShell();
        new QListWidgetItem(QStringLiteral("Editor"), shell->mainWindow->listWidget);
        shell->mainWindow->listWidget->item(0)->setSelected(true);
        const QList<QAction *> held {shell->actionZH_CN, shell->actionEN, shell->actionPortCOM1,
                                     shell->actionPortCOM2, shell->actionSearchDisplay};
        const QList<QAction *> offered = choiceActions(shell->trayIcon->contextMenu())
                                       + choiceActions(shell->menuSetting);
        QCOMPARE(offered.size(), 2 * held.size());

        int enabledDuringSend = -1;
        QTimer::singleShot(250, this, [&] {
            enabledDuringSend = 0;
            for (QAction *action : offered)
                enabledDuringSend += action->isEnabled();
            chooseFromMenu(shell->menuPortSetting, shell->actionPortCOM2);
            chooseFromMenu(shell->menuLanguage, shell->actionZH_CN);
        });
        shell->mainWindow->sltSendApplication();

        QCOMPARE(enabledDuringSend, 0);
        QVERIFY(!shell->actionPortCOM2->isChecked());
        QCOMPARE(savedValue(QStringLiteral("Port/Name")), QString());
        QCOMPARE(savedValue(QStringLiteral("Language/Code")), QString());
        QCOMPARE(shell->actionAdd->text(), QStringLiteral("Add"));
        QVERIFY(!closer->texts().contains(QStringLiteral("Serial port open failed")));
        QCOMPARE(closer->texts().last(), QStringLiteral("Settings have been saved."));
        QCOMPARE(savedValue(QStringLiteral("AppName/app0")), QStringLiteral("Editor"));

        for (QAction *action : offered)
            QVERIFY(action->isEnabled());
        chooseFromMenu(shell->menuPortSetting, shell->actionPortCOM2);
        QCOMPARE(savedValue(QStringLiteral("Port/Name")), QStringLiteral("COM2"));
        QCOMPARE(closer->texts().last(), QStringLiteral("Serial port open failed"));
    }

    void addOpensIndependentDialogs()
    {
        auto shell = makeShell();
        shell->actionAdd->trigger();
        HAddApplication *first = shell->addApplication;
        shell->actionAdd->trigger();
        QVERIFY(shell->addApplication != first);
        QVERIFY(first->isVisible());
        QVERIFY(shell->addApplication->isVisible());
        // The dialog's choice goes to the shell's list window.
        emit shell->addApplication->programChosen(QStringLiteral("Chosen"), QStringLiteral("/usr/bin/true"));
        QVERIFY(shell->mainWindow->mapSavedApp.contains(QStringLiteral("Chosen")));
        QCOMPARE(shell->findChildren<HAddApplication *>().size(), 2);
    }

    // Start in one language, switch: every program text follows at once and in
    // later notices, the tray menu's whole (Exit included); the toolkit's texts
    // keep the start-up language.
    void languageSwitch_data()
    {
        QTest::addColumn<bool>("chineseSystem");
        QTest::addColumn<bool>("toChinese");
        QTest::newRow("English system to Chinese") << false << true;
        QTest::newRow("Chinese system to English") << true << false;
        QTest::newRow("English system to English") << false << false;
    }

    void languageSwitch()
    {
        QFETCH(bool, chineseSystem);
        QFETCH(bool, toChinese);
        const auto newText = [&](const char *s) { return toChinese ? chinese(s) : english(s); };

        StartupCatalogs startup(chineseSystem);
        const QString startToolkitCancel = toolkitCancel();
        QCOMPARE(startToolkitCancel, chineseSystem ? QString::fromUtf8("取消") : QStringLiteral("Cancel"));
        auto shell = makeShell();

        if (toChinese)
            shell->actionZH_CN->trigger();
        else
            shell->actionEN->trigger();

        QCOMPARE(shell->mainWindow->btnCancel->text(), newText("Cancel"));
        QCOMPARE(shell->mainWindow->btnOK->text(), newText("OK"));
        QCOMPARE(shell->actionAdd->text(), newText("Add"));
        QCOMPARE(shell->actionZH_CN->text(), newText("Chinese"));
        QCOMPARE(shell->actionEN->text(), newText("English"));
        QCOMPARE(shell->menuLanguage->title(), newText("Language"));
        QCOMPARE(shell->menuSetting->title(), newText("Setting"));
        QCOMPARE(shell->menuPortSetting->title(), newText("Port Setting"));
        QCOMPARE(shell->trayIcon->toolTip(), QStringLiteral("Vantor Assistant\n") + newText("No display found"));
        QCOMPARE(shell->windowTitle(), QStringLiteral("Vantor Assistant"));

        QCOMPARE(trayMenuTexts(shell.get()),
                 QStringList({newText("Language"), "  " + newText("Chinese"), "  " + newText("English"),
                              newText("Port Setting"), "  COM1", "  COM2", "  " + newText("Search for the display"),
                              newText("Exit")}));
        QCOMPARE(toolkitCancel(), startToolkitCancel);
        QCOMPARE(savedValue(QStringLiteral("Language/Code")), toChinese ? QStringLiteral("cn") : QStringLiteral("en"));

        shell->actionPortCOM2->trigger();
        QCOMPARE(closer->texts(), QStringList{newText("Serial port open failed")});
        QCOMPARE(closer->titles(), QStringList{QStringLiteral("Vantor Assistant")});
    }

    // The tool tip: the title, and below it where the display is, in the
    // interface language; it follows the link's own reports as the display
    // goes and comes back, a port choice, and a language switch at once.
    void toolTipFollowsTheLink_data()
    {
        QTest::addColumn<bool>("chineseSystem");
        QTest::newRow("English") << false;
        QTest::newRow("Chinese") << true;
    }

    void toolTipFollowsTheLink()
    {
        QFETCH(bool, chineseSystem);
        StartupCatalogs startup(chineseSystem);
        const auto tip = [](const char *line, bool inChinese, const char *port = "COM1") {
            return QStringLiteral("Vantor Assistant\n") + (inChinese ? chinese(line) : english(line)).arg(QLatin1String(port));
        };
        const QString com1 = qEnvironmentVariable("VANTOR_PORTS") + QStringLiteral("/COM1");

        // No display at start.
        QCOMPARE(makeShell()->trayIcon->toolTip(), tip("No display found", chineseSystem));

        auto display = std::make_unique<PtyPeer>(com1);
        QVERIFY(display->isOpen());
        std::unique_ptr<HMainWindows> shell;
        {
            ProbeAnswerer answer(*display);
            shell = makeShell();
        }
        QVERIFY(shell->mainWindow->portFound);
        QCOMPARE(shell->trayIcon->toolTip(), tip("Display on %1", chineseSystem));

        display.reset();  // the far end goes away, as a pulled adapter
        QTRY_COMPARE_WITH_TIMEOUT(shell->trayIcon->toolTip(), tip("Connection lost, waiting for %1", chineseSystem), 5000);
        display = std::make_unique<PtyPeer>(com1);
        QTRY_COMPARE_WITH_TIMEOUT(shell->trayIcon->toolTip(), tip("Display on %1", chineseSystem), 5000);

        // The other language, at once.
        (chineseSystem ? shell->actionEN : shell->actionZH_CN)->trigger();
        QCOMPARE(shell->trayIcon->toolTip(), tip("Display on %1", !chineseSystem));

        // A port chosen by hand is opened, not probed; one that does not open leaves no display.
        shell->actionPortCOM1->trigger();
        QCOMPARE(shell->trayIcon->toolTip(), tip("%1 open", !chineseSystem));
        display.reset();
        QTRY_COMPARE_WITH_TIMEOUT(shell->trayIcon->toolTip(), tip("Connection lost, waiting for %1", !chineseSystem), 5000);
        display = std::make_unique<PtyPeer>(com1);
        QTRY_COMPARE_WITH_TIMEOUT(shell->trayIcon->toolTip(), tip("%1 open", !chineseSystem), 5000);
        shell->actionPortCOM2->trigger();
        QCOMPARE(shell->trayIcon->toolTip(), tip("No display found", !chineseSystem));
    }

    // "Search for the display", below the ports in the port menu: chosen
    // there, it searches while the tray stays usable; meanwhile it and the
    // port choices are disabled and the tool tip says so, in the interface
    // language; then the tool tip says where the display is.
    void searchFromThePortMenu_data()
    {
        QTest::addColumn<bool>("chineseSystem");
        QTest::newRow("English") << false;
        QTest::newRow("Chinese") << true;
    }

    void searchFromThePortMenu()
    {
        QFETCH(bool, chineseSystem);
        StartupCatalogs startup(chineseSystem);
        const auto text = [&](const char *s) { return chineseSystem ? chinese(s) : english(s); };
        PtyPeer display(qEnvironmentVariable("VANTOR_PORTS") + QStringLiteral("/COM1"));
        QVERIFY(display.isOpen());
        auto shell = makeShell();  // the display is still off: silent
        display.readFor(100);

        auto *search = shell->findChild<QAction *>(QStringLiteral("actionSearchDisplay"));
        QVERIFY(search);
        const QList<QAction *> ports = shell->menuPortSetting->actions();
        QCOMPARE(ports.size(), 4);
        QVERIFY(ports.at(2)->isSeparator());
        QCOMPARE(ports.at(3), search);
        QCOMPARE(search->text(), text("Search for the display"));
        QVERIFY(search->isEnabled());

        ProbeAnswerer answer(display);
        chooseFromMenu(shell->menuPortSetting, search);
        QCOMPARE(shell->trayIcon->toolTip(),
                 QStringLiteral("Vantor Assistant\n") + text("Searching for the display…"));
        QVERIFY(!search->isEnabled());
        QVERIFY(!shell->actionPortCOM1->isEnabled() && !shell->actionPortCOM2->isEnabled());
        chooseFromMenu(shell->menuPortSetting, shell->actionPortCOM2);
        QCOMPARE(savedValue(QStringLiteral("Port/Name")), QString());

        QTRY_COMPARE_WITH_TIMEOUT(shell->trayIcon->toolTip(),
                                  QStringLiteral("Vantor Assistant\n") + text("Display on %1").arg("COM1"), 10000);
        answer.join();
        QVERIFY(search->isEnabled() && shell->actionPortCOM1->isEnabled() && shell->actionPortCOM2->isEnabled());
        QVERIFY(closer->texts().isEmpty());
    }

    void messageBoxLayout()
    {
        closer->pause();
        HMessageBox box(nullptr);
        const QString longText = QStringLiteral("A message much wider than the notice, which goes on over a second line");
        box.setMessage(longText);
        box.show();
        QVERIFY(QTest::qWaitForWindowExposed(&box));

        QCOMPARE(box.windowFlags() & Qt::WindowType_Mask, Qt::Tool);
        QCOMPARE(box.windowTitle(), QStringLiteral("Vantor Assistant"));
        QCOMPARE(box.size(), QSize(306, 150));
        QCOMPARE(box.minimumSize(), box.maximumSize());

        QLabel *message = nullptr;
        for (QLabel *label : box.findChildren<QLabel *>())
            if (label->text() == longText)
                message = label;
        QVERIFY(message);
        QVERIFY(message->wordWrap());
        QCOMPARE(message->geometry(), QRect(0, 0, 306, 110));  // the drawn title bar is hidden
        QCOMPARE(NoticeCloser::labelTexts(&box), longText);

        QList<QPushButton *> visibleButtons;
        for (QPushButton *b : box.findChildren<QPushButton *>())
            if (b->isVisibleTo(&box))
                visibleButtons << b;
        QCOMPARE(visibleButtons.size(), 1);
        QPushButton *ok = visibleButtons.first();
        QCOMPARE(ok->text(), QStringLiteral("OK"));
        QCOMPARE(ok->size(), QSize(140, 30));
        // Centred in the 40-pixel bar at the bottom.
        QCOMPARE(QRect(ok->mapTo(&box, QPoint(0, 0)), ok->size()).center(), QRect(0, 110, 306, 40).center());
    }

    void messageBoxDismiss_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("OK") << QStringLiteral("ok");
        QTest::newRow("Escape") << QStringLiteral("escape");
        QTest::newRow("window close") << QStringLiteral("close");
    }

    void messageBoxDismiss()
    {
        QFETCH(QString, how);
        closer->pause();
        HMessageBox box(nullptr);
        box.setMessage(QStringLiteral("notice"));
        int finished = 0;
        connect(&box, &QDialog::finished, this, [&] { ++finished; });
        QTimer::singleShot(0, this, [&] {
            if (how == QLatin1String("ok")) {
                for (QPushButton *b : box.findChildren<QPushButton *>())
                    if (b->isVisible())
                        QTest::mouseClick(b, Qt::LeftButton);
            } else if (how == QLatin1String("escape")) {
                QTest::keyClick(&box, Qt::Key_Escape);
            } else {
                box.close();
            }
        });
        QTimer::singleShot(3000, &box, &QDialog::accept);  // a safety net that the check below would notice
        QCOMPARE(box.exec(), int(QDialog::Rejected));
        QCOMPARE(finished, 1);
        QVERIFY(!box.isVisible());
    }

    // Every write of the settings file is on disk when the call that made it
    // returns: a process killed at once (or ended by Exit, which runs no
    // event loop) loses nothing it said it saved.
    void eachWriteReachesTheDiskAtOnce_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::newRow("port choice") << QStringLiteral("Port/Name") << QStringLiteral("COM2");
        QTest::newRow("language switch") << QStringLiteral("Language/Code") << QStringLiteral("cn");
        QTest::newRow("program added") << QString::fromUtf8("SavedApp/记事本") << QStringLiteral("/usr/bin/true");
        QTest::newRow("selection sent") << QStringLiteral("AppName/app0") << QStringLiteral("Editor");
    }

    void eachWriteReachesTheDiskAtOnce()
    {
        QFETCH(QString, key);
        QFETCH(QString, value);
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("VANTOR_TEST_WRITE"), QString::fromLatin1(QTest::currentDataTag()));
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), QStringList());
        QVERIFY(child.waitForFinished(60000));
        const QByteArray out = child.readAllStandardOutput();
        QVERIFY2(out.contains("written"), out.constData());
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);

        QCOMPARE(savedValue(key), value);
    }

    // A second process of this program chooses COM2, switches to Chinese, adds a
    // program with a Chinese name and ends through Exit while a notice is open.
    // Everything it said it saved must be on disk and read back by this process.
    void settingsSurviveExitAndRestart()
    {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("VANTOR_TEST_ROLE"), QStringLiteral("chooseThenExit"));
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), QStringList());
        QVERIFY(child.waitForFinished(60000));
        const QByteArray out = child.readAllStandardOutput();
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
        QVERIFY2(!out.contains("returned"), out.constData());

        QCOMPARE(savedValue(QStringLiteral("Port/Name")), QStringLiteral("COM2"));
        QCOMPARE(savedValue(QStringLiteral("Language/Code")), QStringLiteral("cn"));
        auto shell = makeShell();
        QVERIFY(shell->actionPortCOM2->isChecked());
        QVERIFY(shell->mainWindow->mapSavedApp.contains(QString::fromUtf8("记事本")));
        QCOMPARE(shell->mainWindow->mapSavedApp.value(QString::fromUtf8("记事本")).path, QStringLiteral("/usr/bin/true"));
    }
};

// The child role of eachWriteReachesTheDiskAtOnce: one write, then SIGKILL
// with no event loop in between, so the settings object gets no chance to
// write by itself. A notice that would follow the write is skipped the way
// the notice protocol skips it while another notice shows.
static int writeThenKill(const QByteArray &write)
{
    NoticeCloser closer;  // the bring-up and a failing port choice say so
    HMainWindows shell;
    HMessageBox showing(nullptr);
    if (write == "port choice") {
        shell.actionPortCOM2->trigger();
    } else if (write == "language switch") {
        shell.actionZH_CN->trigger();
    } else if (write == "program added") {
        shell.mainWindow->messageBox = &showing;
        shell.mainWindow->addSavedApp(QString::fromUtf8("记事本"), QStringLiteral("/usr/bin/true"));
    } else if (write == "selection sent") {
        new QListWidgetItem(QStringLiteral("Editor"), shell.mainWindow->listWidget);
        shell.mainWindow->listWidget->item(0)->setSelected(true);
        shell.mainWindow->messageBox = &showing;
        shell.mainWindow->sltSendApplication();
    } else {
        return 2;
    }
    std::puts("written");
    std::fflush(stdout);
    ::kill(::getpid(), SIGKILL);
    return 3;
}

// The child role of settingsSurviveExitAndRestart. Returns only if Exit did not end the process.
static int chooseThenExit()
{
    NoticeCloser closer;
    HMainWindows shell;
    shell.actionPortCOM2->trigger();
    shell.actionZH_CN->trigger();
    shell.mainWindow->addSavedApp(QString::fromUtf8("记事本"), QStringLiteral("/usr/bin/true"));
    shell.mainWindow->listWidget->clearSelection();
    closer.pause();
    QTimer::singleShot(100, &shell, [&] { exitAction(&shell)->trigger(); });
    shell.mainWindow->sltSendApplication();  // nothing selected: its notice stays open
    std::puts("returned");
    return 3;
}

int main(int argc, char *argv[])
{
    const int copyResult = runFromPrivateCopy(argc, argv);
    if (copyResult >= 0)
        return copyResult;

    QApplication app(argc, argv);
    buildInterfaceTexts();
    if (qgetenv("VANTOR_TEST_ROLE") == "chooseThenExit")
        return chooseThenExit();
    if (qEnvironmentVariableIsSet("VANTOR_TEST_WRITE"))
        return writeThenKill(qgetenv("VANTOR_TEST_WRITE"));
    TestShell test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_shell.moc"

// The catalogue inside the list window: what the menu scan finds, the order of
// the list, the restored selection, lookups and programs added by hand.
#include <QListWidget>
#include <QtTest>

#include <memory>

#include "listwindow/MainWindow.h"
#include "tests/fixtures/noticecloser.h"
#include "tests/fixtures/windowfixture.h"
#include "ui/interfacetexts.h"

namespace {

QStringList itemTexts(const QListWidget *list)
{
    QStringList texts;
    for (int i = 0; i < list->count(); ++i)
        texts << list->item(i)->text();
    return texts;
}

QStringList selectedTexts(const QListWidget *list)
{
    QStringList texts;
    for (int i = 0; i < list->count(); ++i)
        if (list->item(i)->isSelected())
            texts << list->item(i)->text();
    return texts;
}

}  // namespace

class TestCatalogue : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<WindowFixture> fixture;
    std::unique_ptr<MainWindow> makeWindow()
    {
        NoticeCloser notices(NoticeCloser::Which::NoticesOnly);  // the bring-up finds no port and says so
        return std::make_unique<MainWindow>();
    }

private slots:
    void initTestCase() { buildInterfaceTexts(); }
    void init() { fixture = std::make_unique<WindowFixture>(); }
    void cleanup() { fixture.reset(); }

    void scanKeepsTheMostImportantEntryAndLeavesOutWhatTheMenuHides()
    {
        const QString lowEditor = fixture->menuDir("low") + "/editor.desktop";
        const QString highEditor = fixture->menuDir("high") + "/sub/editor.desktop";
        const QString userEditor = fixture->menuDir("home") + "/deeper/down/my-editor.desktop";
        writeDesktopEntry(lowEditor, "Editor");
        writeDesktopEntry(highEditor, "Editor");
        writeDesktopEntry(userEditor, "Editor");
        writeDesktopEntry(fixture->menuDir("low") + "/calc.desktop", "Calc");
        writeDesktopEntry(fixture->menuDir("high") + "/secret.desktop", "Secret", "true", "NoDisplay=true");
        writeDesktopEntry(fixture->menuDir("high") + "/gone.desktop", "Gone", "true", "Hidden=true");
        writeDesktopEntry(fixture->menuDir("home") + "/elsewhere.desktop", "Elsewhere", "true",
                          "OnlyShowIn=NoSuchDesktop;");
        writeFile(fixture->menuDir("high") + "/readme.txt", "not an entry");

        auto window = makeWindow();
        QCOMPARE(window->mapLnkApp.keys(), QStringList({"Calc", "Editor"}));
        QCOMPARE(window->mapLnkApp.value("Editor").path, userEditor);
        QCOMPARE(window->mapLnkApp.value("Editor").name, QString("Editor"));
        QVERIFY(!window->mapLnkApp.value("Editor").icon.isNull());

        // Without the user's entry the higher-priority all-users folder wins.
        QFile::remove(userEditor);
        window = makeWindow();
        QCOMPARE(window->mapLnkApp.value("Editor").path, highEditor);
    }

    // The program's own menu entry would only start a second instance: an
    // entry whose command is this program, found on PATH as the desktop finds
    // it and followed through links, is left out; any other stays.
    void theProgramsOwnEntryIsLeftOut_data()
    {
        QTest::addColumn<QString>("exec");  // "%self" is this program's path, "%bin" a folder on PATH
        QTest::addColumn<bool>("listed");
        QTest::newRow("this program by its path") << QStringLiteral("%self") << false;
        QTest::newRow("this program by its path, with arguments") << QStringLiteral("%self --flag") << false;
        QTest::newRow("a link to this program, found on PATH") << QStringLiteral("assistant-link") << false;
        QTest::newRow("a link to this program, by its path") << QStringLiteral("%bin/assistant-link") << false;
        QTest::newRow("a copy of this program on PATH") << QStringLiteral("assistant-copy") << true;
    }

    void theProgramsOwnEntryIsLeftOut()
    {
        QFETCH(QString, exec);
        QFETCH(bool, listed);
        const QString self = QCoreApplication::applicationFilePath();
        const QString bin = fixture->dataDir("bin");
        QVERIFY(QDir().mkpath(bin));
        QVERIFY(QFile::link(self, bin + "/assistant-link"));
        QVERIFY(QFile::copy(self, bin + "/assistant-copy"));
        const QByteArray path = qgetenv("PATH");
        qputenv("PATH", QFile::encodeName(bin) + ":" + path);
        writeDesktopEntry(fixture->menuDir("low") + "/assistant.desktop", "Assistant",
                          QString(exec).replace("%self", self).replace("%bin", bin));
        writeDesktopEntry(fixture->menuDir("low") + "/editor.desktop", "Editor");
        auto window = makeWindow();
        qputenv("PATH", path);
        const QStringList expected = listed ? QStringList{"Assistant", "Editor"} : QStringList{"Editor"};
        QCOMPARE(itemTexts(window->listWidget), expected);
        QCOMPARE(window->findApp("Assistant").name.isEmpty(), !listed);
    }

    void noFoldersAndNoSettingsGiveAnEmptyList()
    {
        WindowFixture::setMenuFolders({fixture->dataDir("nowhere")}, fixture->dataDir("nothing"));
        auto window = makeWindow();
        QVERIFY(window->mapLnkApp.isEmpty());
        QVERIFY(window->mapSavedApp.isEmpty());
        QCOMPARE(window->listWidget->count(), 0);
    }

    // Menu programs first, then programs added by hand, each run in code-unit
    // order (upper-case before lower-case); a name in both maps shows twice.
    void listShowsTwoRunsInCodeUnitOrder()
    {
        for (const QString name : {"calc", "Zoom", "alarm", "Editor"})
            writeDesktopEntry(fixture->menuDir("low") + "/" + name + ".desktop", name);
        writeSettingsGroup("SavedApp", {{"beta", "/bin/sh"}, {"Editor", "/bin/true"}, {"Alpha", "/bin/ls"}});

        auto window = makeWindow();
        QCOMPARE(itemTexts(window->listWidget),
                 QStringList({"Editor", "Zoom", "alarm", "calc", "Alpha", "Editor", "beta"}));
        for (int i = 0; i < window->listWidget->count(); ++i)
            QCOMPARE(window->listWidget->item(i)->sizeHint(), QSize(140, 110));
        QCOMPARE(window->mapSavedApp.value("beta").path, QString("/bin/sh"));
    }

    void findAppPrefersTheMenuEntryAndNeverGrowsAMap_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("path");  // empty: not in the catalogue
        QTest::newRow("in both maps") << "Editor" << "MENU";
        QTest::newRow("added by hand only") << "beta" << "/bin/sh";
        QTest::newRow("letter case differs") << "editor" << "";
        QTest::newRow("unknown") << "Nothing" << "";
    }
    void findAppPrefersTheMenuEntryAndNeverGrowsAMap()
    {
        QFETCH(QString, name);
        QFETCH(QString, path);
        const QString menuEntry = fixture->menuDir("low") + "/editor.desktop";
        writeDesktopEntry(menuEntry, "Editor");
        writeSettingsGroup("SavedApp", {{"Editor", "/bin/true"}, {"beta", "/bin/sh"}});
        auto window = makeWindow();

        const AppEntry found = window->findApp(name);
        QCOMPARE(found.path, path == "MENU" ? menuEntry : path);
        QCOMPARE(found.name, path.isEmpty() ? QString() : name);
        QCOMPARE(window->mapLnkApp.size(), 1);
        QCOMPARE(window->mapSavedApp.size(), 2);
    }

    // Every key of the group counts, whatever its form; a saved name selects
    // its items in both maps, and one that is no longer known selects nothing.
    void savedSelectionIsSelectedAtStart()
    {
        for (const QString name : {"Zoom", "Editor", "calc"})
            writeDesktopEntry(fixture->menuDir("low") + "/" + name + ".desktop", name);
        writeSettingsGroup("SavedApp", {{"Editor", "/bin/true"}, {"beta", "/bin/sh"}, {"gamma", "/bin/ls"}});
        writeSettingsGroup("AppName", {{"app0", "Zoom"}, {"app1", "Editor"}, {"custom", "beta"},
                                       {"app2", "Uninstalled"}});

        auto window = makeWindow();
        QCOMPARE(selectedTexts(window->listWidget), QStringList({"Editor", "Zoom", "Editor", "beta"}));
        QVERIFY(window->mapLnkApp.value("Zoom").selected);
        QVERIFY(!window->mapLnkApp.value("calc").selected);
        QVERIFY(!window->mapLnkApp.contains("Uninstalled"));
        QVERIFY(window->isInSelection("beta"));
        QVERIFY(!window->isInSelection("calc"));
    }

    // A new program joins the end of the list at once and its sorted place
    // after a restart; a non-Latin name comes back unchanged.
    void programAddedByHandIsLastNowAndInOrderAfterRestart()
    {
        writeDesktopEntry(fixture->menuDir("low") + "/zoom.desktop", "Zoom");
        writeSettingsGroup("SavedApp", {{"beta", "/bin/sh"}});
        auto window = makeWindow();

        NoticeCloser notices(NoticeCloser::Which::NoticesOnly);
        window->addSavedApp(QString::fromUtf8("编辑器"), "/bin/true");
        window->addSavedApp("Alpha", "/bin/ls");
        QCOMPARE(notices.texts(), QStringList({textSettingsSaved, textSettingsSaved}));
        QCOMPARE(notices.parents().value(0), window.get());
        QCOMPARE(itemTexts(window->listWidget),
                 QStringList({"Zoom", "beta", QString::fromUtf8("编辑器"), "Alpha"}));
        QVERIFY(!window->listWidget->item(3)->isSelected());

        window = makeWindow();
        QCOMPARE(itemTexts(window->listWidget),
                 QStringList({"Zoom", "Alpha", "beta", QString::fromUtf8("编辑器")}));
        QCOMPARE(window->mapSavedApp.value(QString::fromUtf8("编辑器")).path, QString("/bin/true"));
    }

    // A name the list already shows, from either source, is refused with the
    // notice and changes nothing: not the maps, the list nor the settings file.
    void addSavedAppRefusesANameTheListAlreadyShows_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("added by hand") << "beta";
        QTest::newRow("a menu entry's") << "Editor";
    }
    void addSavedAppRefusesANameTheListAlreadyShows()
    {
        QFETCH(QString, name);
        const QString menuEntry = fixture->menuDir("low") + "/editor.desktop";
        writeDesktopEntry(menuEntry, "Editor");
        writeSettingsGroup("SavedApp", {{"beta", "/bin/sh"}});
        auto window = makeWindow();
        QFile ini(settingsPath());
        QVERIFY(ini.open(QIODevice::ReadOnly));
        const QByteArray iniBefore = ini.readAll();
        ini.close();

        NoticeCloser notices(NoticeCloser::Which::NoticesOnly);
        window->addSavedApp(name, "/bin/true");
        QCOMPARE(notices.texts(), QStringList({textProgramExists}));
        QCOMPARE(notices.parents().value(0), nullptr);
        QCOMPARE(window->mapSavedApp.keys(), QStringList({"beta"}));
        QCOMPARE(window->mapSavedApp.value("beta").path, QString("/bin/sh"));
        QCOMPARE(window->findApp("Editor").path, menuEntry);
        QCOMPARE(itemTexts(window->listWidget), QStringList({"Editor", "beta"}));
        QVERIFY(ini.open(QIODevice::ReadOnly));
        QCOMPARE(ini.readAll(), iniBefore);
    }

    // A new name is accepted; the name check is exact, so a menu entry's name
    // in another letter case is a different program.
    void addSavedAppAcceptsANameTheListDoesNotShow()
    {
        writeDesktopEntry(fixture->menuDir("low") + "/editor.desktop", "Editor");
        auto window = makeWindow();

        NoticeCloser notices(NoticeCloser::Which::NoticesOnly);
        window->addSavedApp("editor", "/bin/true");
        QCOMPARE(notices.texts(), QStringList({textSettingsSaved}));
        QCOMPARE(itemTexts(window->listWidget), QStringList({"Editor", "editor"}));
        QCOMPARE(savedValue("SavedApp/editor"), QString("/bin/true"));
    }
};

QTEST_MAIN(TestCatalogue)
#include "tst_catalogue.moc"

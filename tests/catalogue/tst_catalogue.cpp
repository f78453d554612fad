// The catalogue on its own, as the list window and the listener hold it: what
// the menu scan finds, the order of the list, the restored selection, lookups
// and programs added by hand. No window is built; the settings file is a
// temporary setting.ini beside temporary menu folders.
#include <QGuiApplication>
#include <QMutex>
#include <QPixmap>
#include <QtTest>

#include <memory>

#include "catalogue/catalogue.h"
#include "settings/settingsstore.h"
#include "tests/fixtures/menufolders.h"
#include "tests/fixtures/settingsfile.h"
#include "tests/fixtures/testfiles.h"

namespace {

// The catalogue with what its holder gives it: the two maps, their lock, the
// settings store. File icons come from a stand-in that notes which file each
// icon was asked for.
struct HeldCatalogue {
    explicit HeldCatalogue(const QString &iniPath) : settings(iniPath), catalogue(lnkApps, savedApps, lock, settings)
    {
        catalogue.setFileIcon([this](const QFileInfo &file) {
            iconFiles << file.filePath();
            QPixmap pixmap(16, 16);
            pixmap.fill(Qt::darkCyan);
            return QIcon(pixmap);
        });
    }

    SettingsStore settings;
    Catalogue::AppMap lnkApps;
    Catalogue::AppMap savedApps;
    QMutex lock;
    Catalogue catalogue;
    QStringList iconFiles;
};

QStringList namesOf(const QVector<AppEntry> &entries)
{
    QStringList names;
    for (const AppEntry &entry : entries)
        names << entry.name;
    return names;
}

QStringList selectedNamesOf(const QVector<AppEntry> &entries)
{
    QStringList names;
    for (const AppEntry &entry : entries)
        if (entry.selected)
            names << entry.name;
    return names;
}

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

class TestCatalogue : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<MenuFolders> menus;
    QString ini;  // setting.ini of this case

    // A catalogue built from the menu folders and setting.ini as they are now,
    // as the program builds it at start.
    std::unique_ptr<HeldCatalogue> buildCatalogue()
    {
        auto held = std::make_unique<HeldCatalogue>(ini);
        held->catalogue.build();
        return held;
    }

private slots:
    void init()
    {
        menus = std::make_unique<MenuFolders>();
        ini = menus->root.filePath("setting.ini");
    }
    void cleanup() { menus.reset(); }

    void scanKeepsTheMostImportantEntryAndLeavesOutWhatTheMenuHides()
    {
        const QString lowEditor = menus->menuDir("low") + "/editor.desktop";
        const QString highEditor = menus->menuDir("high") + "/sub/editor.desktop";
        const QString userEditor = menus->menuDir("home") + "/deeper/down/my-editor.desktop";
        writeDesktopEntry(lowEditor, "Editor");
        writeDesktopEntry(highEditor, "Editor");
        writeDesktopEntry(userEditor, "Editor");
        writeDesktopEntry(menus->menuDir("low") + "/calc.desktop", "Calc");
        writeDesktopEntry(menus->menuDir("high") + "/secret.desktop", "Secret", "true", "NoDisplay=true");
        writeDesktopEntry(menus->menuDir("high") + "/gone.desktop", "Gone", "true", "Hidden=true");
        writeDesktopEntry(menus->menuDir("home") + "/elsewhere.desktop", "Elsewhere", "true",
                          "OnlyShowIn=NoSuchDesktop;");
        writeFile(menus->menuDir("high") + "/readme.txt", "not an entry");

        auto held = buildCatalogue();
        QCOMPARE(held->lnkApps.keys(), QStringList({"Calc", "Editor"}));
        QCOMPARE(held->lnkApps.value("Editor").path, userEditor);
        QCOMPARE(held->lnkApps.value("Editor").name, QString("Editor"));
        QVERIFY(held->savedApps.isEmpty());

        // Without the user's entry the higher-priority all-users folder wins.
        QFile::remove(userEditor);
        QCOMPARE(buildCatalogue()->lnkApps.value("Editor").path, highEditor);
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
        // Exec split as the launch splits it, not at the first blank.
        QTest::newRow("this program by its path, quoted") << QStringLiteral("\"%self\"") << false;
        QTest::newRow("a link to this program, quoted, in a folder with a blank")
            << QStringLiteral("\"%spaced/assistant link\" --flag") << false;
    }

    void theProgramsOwnEntryIsLeftOut()
    {
        QFETCH(QString, exec);
        QFETCH(bool, listed);
        const QString self = QCoreApplication::applicationFilePath();
        const QString bin = menus->dataDir("bin");
        const QString spaced = menus->dataDir("bin with blanks");
        QVERIFY(QDir().mkpath(bin));
        QVERIFY(QDir().mkpath(spaced));
        QVERIFY(QFile::link(self, bin + "/assistant-link"));
        QVERIFY(QFile::link(self, spaced + "/assistant link"));
        QVERIFY(QFile::copy(self, bin + "/assistant-copy"));
        const QByteArray path = qgetenv("PATH");
        qputenv("PATH", QFile::encodeName(bin) + ":" + path);
        writeDesktopEntry(menus->menuDir("low") + "/assistant.desktop", "Assistant",
                          QString(exec).replace("%self", self).replace("%bin", bin).replace("%spaced", spaced));
        writeDesktopEntry(menus->menuDir("low") + "/editor.desktop", "Editor");
        auto held = buildCatalogue();
        qputenv("PATH", path);
        const QStringList expected = listed ? QStringList{"Assistant", "Editor"} : QStringList{"Editor"};
        QCOMPARE(namesOf(held->catalogue.listOrder()), expected);
        QCOMPARE(held->catalogue.findApp("Assistant").name.isEmpty(), !listed);
    }

    void noFoldersAndNoSettingsGiveAnEmptyCatalogue()
    {
        MenuFolders::setMenuFolders({menus->dataDir("nowhere")}, menus->dataDir("nothing"));
        auto held = buildCatalogue();
        QVERIFY(held->lnkApps.isEmpty());
        QVERIFY(held->savedApps.isEmpty());
        QVERIFY(held->catalogue.listOrder().isEmpty());
        QVERIFY(!held->catalogue.isInSelection(QString()));
    }

    // Menu programs first, then programs added by hand, each run in code-unit
    // order (upper-case before lower-case); a name in both maps shows twice.
    void listOrderIsTwoRunsInCodeUnitOrder()
    {
        for (const QString name : {"calc", "Zoom", "alarm", "Editor"})
            writeDesktopEntry(menus->menuDir("low") + "/" + name + ".desktop", name);
        writeSettingsGroup("SavedApp", {{"beta", "/bin/sh"}, {"Editor", "/bin/true"}, {"Alpha", "/bin/ls"}}, ini);

        auto held = buildCatalogue();
        const QVector<AppEntry> order = held->catalogue.listOrder();
        QCOMPARE(namesOf(order), QStringList({"Editor", "Zoom", "alarm", "calc", "Alpha", "Editor", "beta"}));
        QCOMPARE(order.value(6).path, QString("/bin/sh"));
        QCOMPARE(order.value(5).path, QString("/bin/true"));
    }

    // The icon of a program added by hand is its file's; a menu entry's is the
    // entry file's (its target's, when the entry is a link) unless the icon
    // theme has the icon the entry names.
    void entriesCarryTheIconOfTheFileThatStandsForThem()
    {
        const QString plain = menus->menuDir("low") + "/plain.desktop";
        const QString unknownIcon = menus->menuDir("low") + "/unknown-icon.desktop";
        const QString target = menus->dataDir("elsewhere") + "/linked.desktop";
        writeDesktopEntry(plain, "Plain");
        writeDesktopEntry(unknownIcon, "UnknownIcon", "true", "Icon=no-such-icon-anywhere");
        writeDesktopEntry(target, "Linked");
        QVERIFY(QFile::link(target, menus->menuDir("low") + "/linked.desktop"));
        writeSettingsGroup("SavedApp", {{"Tool", "/bin/true"}}, ini);

        auto held = buildCatalogue();
        QCOMPARE(held->lnkApps.keys(), QStringList({"Linked", "Plain", "UnknownIcon"}));
        QCOMPARE(held->iconFiles.size(), 4);
        for (const QString &file : {plain, unknownIcon, target, QString("/bin/true")})
            QVERIFY2(held->iconFiles.contains(file), qPrintable(held->iconFiles.join(", ")));
        for (const AppEntry &entry : held->catalogue.listOrder())
            QVERIFY2(!entry.icon.isNull(), qPrintable(entry.name));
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
        const QString menuEntry = menus->menuDir("low") + "/editor.desktop";
        writeDesktopEntry(menuEntry, "Editor");
        writeSettingsGroup("SavedApp", {{"Editor", "/bin/true"}, {"beta", "/bin/sh"}}, ini);
        auto held = buildCatalogue();

        const AppEntry found = held->catalogue.findApp(name);
        QCOMPARE(found.path, path == "MENU" ? menuEntry : path);
        QCOMPARE(found.name, path.isEmpty() ? QString() : name);
        QCOMPARE(held->lnkApps.size(), 1);
        QCOMPARE(held->savedApps.size(), 2);
    }

    // Every key of the group counts, whatever its form; a saved name selects
    // its entries in both maps and one no longer known selects none, but stays
    // in the selection. A send then replaces the selection as a whole.
    void savedSelectionIsTheSelectionUntilASendReplacesIt()
    {
        for (const QString name : {"Zoom", "Editor", "calc"})
            writeDesktopEntry(menus->menuDir("low") + "/" + name + ".desktop", name);
        writeSettingsGroup("SavedApp", {{"Editor", "/bin/true"}, {"beta", "/bin/sh"}, {"gamma", "/bin/ls"}}, ini);
        writeSettingsGroup("AppName", {{"app0", "Zoom"}, {"app1", "Editor"}, {"custom", "beta"},
                                       {"app2", "Uninstalled"}}, ini);

        auto held = buildCatalogue();
        QCOMPARE(selectedNamesOf(held->catalogue.listOrder()), QStringList({"Editor", "Zoom", "Editor", "beta"}));
        QVERIFY(!held->lnkApps.contains("Uninstalled"));
        for (const QString name : {"Zoom", "Editor", "beta", "Uninstalled"})
            QVERIFY2(held->catalogue.isInSelection(name), qPrintable(name));
        for (const QString name : {"calc", "gamma", "zoom"})
            QVERIFY2(!held->catalogue.isInSelection(name), qPrintable(name));

        held->catalogue.setCurrentSelection({"calc"});
        QVERIFY(held->catalogue.isInSelection("calc"));
        QVERIFY(!held->catalogue.isInSelection("Zoom"));
    }

    // A name the list already shows, from either source, is refused and
    // changes nothing: not the maps nor the settings file. The check is exact,
    // so a menu entry's name in another letter case is a different program.
    void addSavedAppTakesOnlyANameTheListDoesNotShow_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("added");
        QTest::newRow("a new name") << "Alpha" << true;
        QTest::newRow("a menu entry's in another letter case") << "editor" << true;
        QTest::newRow("added by hand") << "beta" << false;
        QTest::newRow("a menu entry's") << "Editor" << false;
    }
    void addSavedAppTakesOnlyANameTheListDoesNotShow()
    {
        QFETCH(QString, name);
        QFETCH(bool, added);
        const QString menuEntry = menus->menuDir("low") + "/editor.desktop";
        writeDesktopEntry(menuEntry, "Editor");
        writeSettingsGroup("SavedApp", {{"beta", "/bin/sh"}}, ini);
        auto held = buildCatalogue();
        const QByteArray iniBefore = fileBytes(ini);

        AppEntry entry;
        const Catalogue::AddResult result = held->catalogue.addSavedApp(name, "/bin/true", &entry);
        QCOMPARE(result, added ? Catalogue::AddResult::Added : Catalogue::AddResult::NameTaken);
        QCOMPARE(held->catalogue.findApp("Editor").path, menuEntry);
        QCOMPARE(held->lnkApps.keys(), QStringList({"Editor"}));
        if (added) {
            QCOMPARE(entry.name, name);
            QCOMPARE(entry.path, QString("/bin/true"));
            QVERIFY(!entry.selected);
            QVERIFY(!entry.icon.isNull());
            QStringList names {name, "beta"};
            names.sort();
            QCOMPARE(held->savedApps.keys(), names);
            QCOMPARE(savedValue("SavedApp/" + name, ini), QString("/bin/true"));
            QCOMPARE(held->catalogue.findApp(name).path, QString("/bin/true"));
        } else {
            QCOMPARE(entry.name, QString());
            QCOMPARE(held->savedApps.keys(), QStringList({"beta"}));
            QCOMPARE(held->savedApps.value("beta").path, QString("/bin/sh"));
            QCOMPARE(fileBytes(ini), iniBefore);
        }
    }

    // This program itself, added by hand, would only start a second instance:
    // one that setting.ini already holds is left out, and a new one is
    // refused and changes nothing. A copy of it is another program.
    void theProgramItselfIsNotTakenAsAddedByHand_data()
    {
        QTest::addColumn<QString>("path");  // "%self" is this program's path, "%bin" a folder
        QTest::addColumn<bool>("taken");
        QTest::newRow("this program") << QStringLiteral("%self") << false;
        QTest::newRow("a link to this program") << QStringLiteral("%bin/assistant-link") << false;
        QTest::newRow("a copy of this program") << QStringLiteral("%bin/assistant-copy") << true;
    }
    void theProgramItselfIsNotTakenAsAddedByHand()
    {
        QFETCH(QString, path);
        QFETCH(bool, taken);
        const QString bin = menus->dataDir("bin");
        QVERIFY(QDir().mkpath(bin));
        QVERIFY(QFile::link(QCoreApplication::applicationFilePath(), bin + "/assistant-link"));
        QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), bin + "/assistant-copy"));
        path.replace("%self", QCoreApplication::applicationFilePath()).replace("%bin", bin);
        writeSettingsGroup("SavedApp", {{"Earlier", path}, {"beta", "/bin/sh"}}, ini);

        auto held = buildCatalogue();
        QCOMPARE(held->savedApps.contains("Earlier"), taken);
        QCOMPARE(held->catalogue.findApp("Earlier").name.isEmpty(), !taken);
        const QByteArray iniBefore = fileBytes(ini);
        QCOMPARE(held->catalogue.addSavedApp("Now", path),
                 taken ? Catalogue::AddResult::Added : Catalogue::AddResult::ThisProgram);
        QCOMPARE(held->savedApps.contains("Now"), taken);
        if (!taken)
            QCOMPARE(fileBytes(ini), iniBefore);
    }

    // What is added by hand is in setting.ini at once and comes back after a
    // restart in its place among the programs added by hand; a non-Latin name
    // comes back unchanged.
    void programAddedByHandComesBackAfterRestart()
    {
        writeDesktopEntry(menus->menuDir("low") + "/zoom.desktop", "Zoom");
        writeSettingsGroup("SavedApp", {{"beta", "/bin/sh"}}, ini);
        {
            auto held = buildCatalogue();
            QCOMPARE(held->catalogue.addSavedApp(QString::fromUtf8("编辑器"), "/bin/true"),
                     Catalogue::AddResult::Added);
            QCOMPARE(held->catalogue.addSavedApp("Alpha", "/bin/ls"), Catalogue::AddResult::Added);
        }

        auto restarted = buildCatalogue();
        QCOMPARE(namesOf(restarted->catalogue.listOrder()),
                 QStringList({"Zoom", "Alpha", "beta", QString::fromUtf8("编辑器")}));
        QCOMPARE(restarted->savedApps.value(QString::fromUtf8("编辑器")).path, QString("/bin/true"));
        QCOMPARE(restarted->savedApps.value("Alpha").path, QString("/bin/ls"));
    }
};

int main(int argc, char *argv[])
{
    // Icons need a GUI application; the catalogue needs no widget.
    QGuiApplication app(argc, argv);
    TestCatalogue test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_catalogue.moc"

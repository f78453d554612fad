// The Windows shortcut rule, built and run here as plain C++: a shortcut's
// name is its file name with every ".lnk" removed, letter case mattering.
#include <QtTest>

#include "platform/programs/startmenu.h"

// Checks the naming rule on path strings alone: no shortcut file is created, so readShortcut has
// to succeed from the text of the path. One test covers the whole step from path to name, one
// covers the removal helper by itself, and the last pins the folder and file pattern to scan.
class TestStartMenuWindows : public QObject
{
    Q_OBJECT

private slots:
    void nameIsTheFileNameWithEveryLnkRemoved_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("name");
        const QString folder = "C:/ProgramData/Microsoft/Windows/Start Menu/Programs/";
        QTest::newRow("plain") << folder + "Editor.lnk" << "Editor";
        QTest::newRow("upper-case extension kept") << folder + "Editor.LNK" << "Editor.LNK";
        // The folder part goes first, leaving "My.lnk Tool.lnk"; taking out both ".lnk" then gives
        // "My Tool".
        QTest::newRow("every occurrence") << folder + "Tools/My.lnk Tool.lnk" << "My Tool";
        QTest::newRow("backslash folders") << "C:\\Users\\me\\Start Menu\\Calc.lnk" << "Calc";
        QTest::newRow("non-Latin") << folder + QString::fromUtf8("记事本.lnk") << QString::fromUtf8("记事本");
    }
    void nameIsTheFileNameWithEveryLnkRemoved()
    {
        QFETCH(QString, file);
        QFETCH(QString, name);
        platform::Shortcut shortcut;
        QVERIFY(platform::readShortcut(file.toStdString(), &shortcut));
        QCOMPARE(QString::fromStdString(shortcut.name), name);
        // Only the name is shortened; the path must come back unchanged, with its extension and
        // its own kind of slashes.
        QCOMPARE(QString::fromStdString(shortcut.path), file);
    }

    void removeAllTakesOutEveryExactOccurrence_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("removed");
        QTest::newRow("adjacent") << "a.lnk.lnk" << "a";
        // Removing the ".lnk" in the middle joins ".l" and "nk" into a new ".lnk", which must
        // stay. Searching again from the start after each removal would wrongly return an empty
        // text.
        QTest::newRow("no second pass over the join") << ".l.lnknk" << ".lnk";
        QTest::newRow("case differs") << "A.Lnk" << "A.Lnk";
        QTest::newRow("only the extension") << ".lnk" << "";
    }
    void removeAllTakesOutEveryExactOccurrence()
    {
        QFETCH(QString, text);
        QFETCH(QString, removed);
        QCOMPARE(QString::fromStdString(platform::removeAll(text.toStdString(), ".lnk")), removed);
    }

    void scansTheAllUsersProgramsFolderForLnkFiles()
    {
        QCOMPARE(platform::allUsersShortcutFolders(),
                 std::vector<std::string>({"C:/ProgramData/Microsoft/Windows/Start Menu/Programs"}));
        QCOMPARE(QString(platform::shortcutPattern()), QString("*.lnk"));
    }
};

QTEST_GUILESS_MAIN(TestStartMenuWindows)
#include "tst_startmenu_win.moc"

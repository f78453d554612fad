// Reading the desktop's menu entries: which folders, which entries, and what
// is taken from an entry.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "platform/programs/startmenu.h"

// Checks how menu folders are ordered and how one menu entry is read, against files the tests
// write themselves. The folder test sets or removes the search variable for each row before asking
// for the list. The entry tests write a small desktop file into the shared temporary folder, pass
// its path to readShortcut, and look at the returned flag and the filled Shortcut.
class TestStartMenu : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir dir;

    // The header already supplies Type and Exec, so a row's body decides the outcome alone.
    // Truncating lets data rows reuse one file name without leftovers. The local QFile closes on
    // return, so the text is written out before the caller reads the path.
    std::string entry(const QString &fileName, const QByteArray &body)
    {
        const QString path = dir.path() + "/" + fileName;
        QFile file(path);
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write("[Desktop Entry]\nType=Application\nExec=true\n" + body);
        return path.toStdString();
    }

private slots:
    // Removed before the first entry is read, so that the OnlyShowIn row does not depend on the
    // desktop the tests run under.
    void initTestCase() { qunsetenv("XDG_CURRENT_DESKTOP"); }

    // The most important folder is listed first in XDG_DATA_DIRS and scanned last.
    void allUsersFoldersRunFromLowestPriority_data()
    {
        QTest::addColumn<QByteArray>("dataDirs");
        QTest::addColumn<QStringList>("folders");
        QTest::newRow("two") << QByteArray("/high:/low")
                             << QStringList({"/low/applications", "/high/applications"});
        QTest::newRow("empty part skipped") << QByteArray("/a::/b")
                                            << QStringList({"/b/applications", "/a/applications"});
        // A null QByteArray stands for "variable not set", which differs from a variable set to an
        // empty text; the test function tells them apart with isNull().
        QTest::newRow("unset: the standard pair")
            << QByteArray() << QStringList({"/usr/share/applications", "/usr/local/share/applications"});
    }
    void allUsersFoldersRunFromLowestPriority()
    {
        QFETCH(QByteArray, dataDirs);
        QFETCH(QStringList, folders);
        if (dataDirs.isNull())
            qunsetenv("XDG_DATA_DIRS");
        else
            qputenv("XDG_DATA_DIRS", dataDirs);
        QStringList found;
        // cleanPath drops doubled and trailing slashes, so the comparison covers the folders and
        // their order, not how the separators were joined.
        for (const std::string &folder : platform::allUsersShortcutFolders())
            found << QDir::cleanPath(QString::fromStdString(folder));
        QCOMPARE(found, folders);
    }

    void entriesTheMenuDoesNotShowAreLeftOut_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("shown");
        QTest::newRow("plain") << QByteArray("Name=Editor\n") << true;
        QTest::newRow("NoDisplay") << QByteArray("Name=Editor\nNoDisplay=true\n") << false;
        QTest::newRow("Hidden") << QByteArray("Name=Editor\nHidden=true\n") << false;
        QTest::newRow("another desktop only") << QByteArray("Name=Editor\nOnlyShowIn=NoSuchDesktop;\n") << false;
        QTest::newRow("no name: not an entry") << QByteArray("Comment=nameless\n") << false;
    }
    void entriesTheMenuDoesNotShowAreLeftOut()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, shown);
        platform::Shortcut shortcut;
        QCOMPARE(platform::readShortcut(entry("entry.desktop", body), &shortcut), shown);
    }

    void entryGivesItsNameItselfAndItsThemeIcon()
    {
        const std::string file = entry("some-id.desktop",
                                       "Name=Text Editor\nName[de]=Texteditor\nIcon=accessories-text-editor\n");
        platform::Shortcut shortcut;
        QVERIFY(platform::readShortcut(file, &shortcut));
        QCOMPARE(QString::fromStdString(shortcut.name), QString("Text Editor"));
        QCOMPARE(shortcut.path, file);
        QCOMPARE(QString::fromStdString(shortcut.iconName), QString("accessories-text-editor"));

        // The same Shortcut is passed again, still holding the icon name of the first entry. An
        // entry without an Icon line must therefore reset the field, not just leave it alone.
        QVERIFY(platform::readShortcut(entry("bare.desktop", "Name=Bare\n"), &shortcut));
        QVERIFY(shortcut.iconName.empty());
    }

    void missingFileIsNoEntry()
    {
        platform::Shortcut shortcut;
        QVERIFY(!platform::readShortcut((dir.path() + "/absent.desktop").toStdString(), &shortcut));
    }
};

QTEST_GUILESS_MAIN(TestStartMenu)
#include "tst_startmenu.moc"

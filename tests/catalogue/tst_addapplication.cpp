// The add dialog, driven as the user drives it (its buttons, its fields, the
// file chooser that Browse opens): which inputs it refuses and with which
// notice, which name it proposes for a chosen file, and what OK does with the
// catalogue of the list window it was opened for.
#include <QAccessible>
#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

#include "catalogue/dialog/HAddApplication.h"
#include "listwindow/MainWindow.h"
#include "tests/fixtures/noticecloser.h"
#include "tests/fixtures/windowfixture.h"
#include "ui/interfacetexts.h"

namespace {

// The dialog's widgets, found by their object names.
struct DialogParts {
    explicit DialogParts(HAddApplication *dialog)
        : editName(dialog->findChild<QLineEdit *>("editName")),
          editPath(dialog->findChild<QLineEdit *>("editPath")),
          btnBrowse(dialog->findChild<QPushButton *>("btnBrowse")),
          btnOK(dialog->findChild<QPushButton *>("btnOK")),
          btnCancel(dialog->findChild<QPushButton *>("btnCancel"))
    {
    }
    bool found() const { return editName && editPath && btnBrowse && btnOK && btnCancel; }

    QLineEdit *editName;
    QLineEdit *editPath;
    QPushButton *btnBrowse;
    QPushButton *btnOK;
    QPushButton *btnCancel;
};

// What the file chooser was opened with, and whether it took the answer.
struct Chooser {
    bool opened = false;
    bool answered = false;
    QString title;
    QString folder;
};

// Clicks Browse and answers the file chooser it opens, as a user types a file
// name into it: picks `file` (an absolute path), or cancels when `file` is
// empty. Returns once Browse has done its work.
Chooser browseAndChoose(QPushButton *browse, const QString &file)
{
    Chooser seen;
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto *chooser = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        if (!chooser)
            return;
        poll.stop();
        seen.opened = true;
        seen.title = chooser->windowTitle();
        seen.folder = chooser->directory().absolutePath();
        auto *fileName = chooser->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        if (!file.isEmpty() && fileName) {
            fileName->setText(file);
            QMetaObject::invokeMethod(chooser, "accept");  // what its Open button does
        }
        // A chooser that did not take the file is cancelled, not left hanging.
        seen.answered = !chooser->isVisible();
        if (chooser->isVisible())
            chooser->reject();
    });
    poll.start();
    QTest::mouseClick(browse, Qt::LeftButton);
    return seen;
}

}  // namespace

class TestAddApplication : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<WindowFixture> fixture;
    std::unique_ptr<MainWindow> window;
    QString menuEntry;      // the menu's Editor
    QString executable;     // a file the dialog accepts
    QString notExecutable;  // a file it refuses

    // A shown dialog for the window, as the tray shell makes it.
    HAddApplication *openDialog()
    {
        auto *dialog = new HAddApplication(window.get());
        QObject::connect(dialog, &HAddApplication::programChosen, window.get(), &MainWindow::addSavedApp);
        dialog->show();
        return dialog;
    }

    QString makeFile(const QString &name, bool exec)
    {
        const QString path = fixture->dataDir("files") + "/" + name;
        writeFile(path, "#!/bin/sh\n", exec);
        return path;
    }

private slots:
    void initTestCase() { buildInterfaceTexts(); }
    void init()
    {
        fixture = std::make_unique<WindowFixture>();
        menuEntry = fixture->menuDir("low") + "/editor.desktop";
        writeDesktopEntry(menuEntry, "Editor");
        writeSettingsGroup("SavedApp", {{"Tool", "/bin/true"}});
        executable = makeFile("app.beta.exe", true);
        notExecutable = makeFile("notes.txt", false);
        NoticeCloser notices(NoticeCloser::Which::NoticesOnly);
        window = std::make_unique<MainWindow>();
    }
    void cleanup()
    {
        window.reset();
        fixture.reset();
    }

    // Nothing is chosen and the dialog stays open with its fields as they were.
    void okRefusesIncompleteOrBadInput_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("file");  // "exec", "turns plain", "gone" or none
        QTest::addColumn<QString>("notice");
        QTest::newRow("both empty: the name first") << "" << "" << textFillName;
        QTest::newRow("no file") << "Mine" << "" << textFillPath;
        QTest::newRow("file no longer executable") << "Mine" << "turns plain" << textSelectExecutable;
        QTest::newRow("file gone") << "Mine" << "gone" << textSelectExecutable;
        QTest::newRow("file turned into a link to this program") << "Mine" << "turns into this program"
                                                                 << textCannotAddItself;
        QTest::newRow("slash") << "My/Tool" << "exec" << textNameHasSeparator;
        QTest::newRow("backslash") << "My\\Tool" << "exec" << textNameHasSeparator;
    }
    void okRefusesIncompleteOrBadInput()
    {
        QFETCH(QString, name);
        QFETCH(QString, file);
        QFETCH(QString, notice);
        HAddApplication *dialog = openDialog();
        DialogParts parts(dialog);
        QVERIFY(parts.found());
        QSignalSpy chosen(dialog, &HAddApplication::programChosen);
        if (!file.isEmpty()) {
            // Chosen while it could be run; what happens to it afterwards is the case.
            const QString path = makeFile("chosen", true);
            QVERIFY(browseAndChoose(parts.btnBrowse, path).answered);
            QCOMPARE(parts.editPath->text(), path);
            if (file == "turns plain")
                QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner));
            else if (file == "gone")
                QVERIFY(QFile::remove(path));
            else if (file == "turns into this program")
                QVERIFY(QFile::remove(path) && QFile::link(QCoreApplication::applicationFilePath(), path));
        }
        parts.editName->clear();  // Browse proposed a name
        QTest::keyClicks(parts.editName, name);
        const QString pathBefore = parts.editPath->text();

        NoticeCloser notices(NoticeCloser::Which::NoticesOnly);
        QTest::mouseClick(parts.btnOK, Qt::LeftButton);
        QCOMPARE(notices.texts(), QStringList({notice}));
        QCOMPARE(notices.parents().value(0), dialog);
        QVERIFY(dialog->isVisible());
        QCOMPARE(parts.editName->text(), name);
        QCOMPARE(parts.editPath->text(), pathBefore);
        QCOMPARE(chosen.count(), 0);
    }

    // Browse fills the path with the chosen file and proposes a name only
    // while the name field is empty; the path can only be chosen, not typed.
    void chosenFileFillsThePathAndProposesAName_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("name");
        QTest::newRow("up to the last dot") << "dir.d/app.beta.exe" << "" << "app.beta";
        QTest::newRow("no dot: whole file name") << "dir.d/runner" << "" << "runner";
        QTest::newRow("typed name kept") << "dir.d/app.beta.exe" << "Mine" << "Mine";
        QTest::newRow("blank name kept") << "dir.d/runner" << "  " << "  ";
    }
    void chosenFileFillsThePathAndProposesAName()
    {
        QFETCH(QString, file);
        QFETCH(QString, typed);
        QFETCH(QString, name);
        const QString path = makeFile(file, true);
        HAddApplication *dialog = openDialog();
        DialogParts parts(dialog);
        QVERIFY(parts.found());
        QTest::keyClicks(parts.editName, typed);
        QTest::keyClicks(parts.editPath, "typed");
        QCOMPARE(parts.editPath->text(), QString());

        NoticeCloser notices(NoticeCloser::Which::NoticesOnly);
        const Chooser chooser = browseAndChoose(parts.btnBrowse, path);
        QVERIFY(chooser.answered);
        QCOMPARE(chooser.title, textSelectFile);
        QCOMPARE(chooser.folder, QCoreApplication::applicationDirPath());
        QVERIFY(notices.texts().isEmpty());
        QCOMPARE(parts.editPath->text(), path);
        QCOMPARE(parts.editName->text(), name);
    }

    // A chooser that is cancelled changes nothing and says nothing; a file that
    // cannot be run, or this program itself (which would only start a second
    // instance), is refused with a notice and changes nothing either.
    void browseThatChoosesNoExecutableChangesNothing_data()
    {
        QTest::addColumn<QString>("choice");  // what the chooser is answered with; empty: cancelled
        QTest::addColumn<QStringList>("notices");
        QTest::newRow("chooser cancelled") << QString() << QStringList();
        QTest::newRow("file not executable") << "not executable" << QStringList({textSelectExecutable});
        QTest::newRow("this program") << "this program" << QStringList({textCannotAddItself});
        QTest::newRow("a link to this program") << "link" << QStringList({textCannotAddItself});
    }
    void browseThatChoosesNoExecutableChangesNothing()
    {
        QFETCH(QString, choice);
        QFETCH(QStringList, notices);
        QString file;
        if (choice == "not executable") {
            file = notExecutable;
        } else if (choice == "this program") {
            file = QCoreApplication::applicationFilePath();
        } else if (choice == "link") {
            file = fixture->dataDir("files") + "/assistant";
            QVERIFY(QFile::link(QCoreApplication::applicationFilePath(), file));
        }
        HAddApplication *dialog = openDialog();
        DialogParts parts(dialog);
        QVERIFY(parts.found());
        QVERIFY(browseAndChoose(parts.btnBrowse, executable).answered);
        parts.editName->setText("Mine");

        NoticeCloser closer(NoticeCloser::Which::NoticesOnly);
        const Chooser chooser = browseAndChoose(parts.btnBrowse, file);
        QVERIFY(chooser.opened);
        QCOMPARE(chooser.answered, !file.isEmpty());
        QCOMPARE(closer.texts(), notices);
        QCOMPARE(parts.editPath->text(), executable);
        QCOMPARE(parts.editName->text(), QString("Mine"));
    }

    // OK hands the choice to the list window and ends the dialog whatever the
    // catalogue decides; a name the list already shows, from the menu or added
    // by hand, is refused.
    void okHandsTheProgramToTheCatalogueAndCloses_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("notice");
        QTest::addColumn<QString>("savedPath");
        QTest::newRow("new name") << "Mine" << textSettingsSaved << "NEW";
        QTest::newRow("a menu entry's name") << "Editor" << textProgramExists << "";
        QTest::newRow("already added by hand") << "Tool" << textProgramExists << "/bin/true";
    }
    void okHandsTheProgramToTheCatalogueAndCloses()
    {
        QFETCH(QString, name);
        QFETCH(QString, notice);
        QFETCH(QString, savedPath);
        QPointer<HAddApplication> dialog = openDialog();
        DialogParts parts(dialog);
        QVERIFY(parts.found());
        QSignalSpy chosen(dialog.data(), &HAddApplication::programChosen);
        QTest::keyClicks(parts.editName, name);
        QVERIFY(browseAndChoose(parts.btnBrowse, executable).answered);

        NoticeCloser notices(NoticeCloser::Which::NoticesOnly);
        QTest::mouseClick(parts.btnOK, Qt::LeftButton);
        QCOMPARE(chosen.count(), 1);
        QCOMPARE(chosen.at(0), QVariantList({name, executable}));
        QCOMPARE(notices.texts(), QStringList({notice}));
        QVERIFY(!dialog || !dialog->isVisible());
        QTRY_VERIFY(dialog.isNull());
        const QString expected = savedPath == "NEW" ? executable : savedPath;
        QCOMPARE(savedValue("SavedApp/" + name), expected);
        QCOMPARE(window->findApp(name).path, name == "Editor" ? menuEntry : expected);
    }

    // The name is the one thing the user types, on a touch panel with the
    // system's touch keyboard, which types into whatever has the focus: the
    // dialog opens with the focus in the name field, not on its first button.
    void typingGoesIntoTheNameFieldAtOnce()
    {
        HAddApplication *dialog = openDialog();
        DialogParts parts(dialog);
        QVERIFY(parts.found());
        QVERIFY(QTest::qWaitForWindowActive(dialog));
        QTest::keyClicks(nullptr, "Mine");  // to the focus, as a keyboard types
        QCOMPARE(QApplication::focusWidget(), parts.editName);
        QCOMPARE(parts.editName->text(), QString("Mine"));
    }

    // A screen reader names each field by its label, as a sighted user reads it.
    void fieldsAreNamedByTheirLabels()
    {
        HAddApplication *dialog = openDialog();
        DialogParts parts(dialog);
        QVERIFY(parts.found());
        for (auto [field, label] : {std::pair<QLineEdit *, QString>{parts.editName, textName},
                                    std::pair<QLineEdit *, QString>{parts.editPath, textPath}}) {
            QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(field);
            QVERIFY(accessible);
            QCOMPARE(accessible->text(QAccessible::Name), label);
        }
    }

    // However the user is done with a dialog, it goes away: every Add makes a
    // new one, so a dialog that stayed would be lost for the rest of the run.
    void dialogDoneWithIsDestroyed_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("Cancel") << "cancel";
        QTest::newRow("Escape") << "escape";
        QTest::newRow("frame's close control") << "close";
    }
    void dialogDoneWithIsDestroyed()
    {
        QFETCH(QString, how);
        QPointer<HAddApplication> dialog = openDialog();
        DialogParts parts(dialog);
        QVERIFY(parts.found());
        QSignalSpy chosen(dialog.data(), &HAddApplication::programChosen);
        QVERIFY(QTest::qWaitForWindowExposed(dialog.data()));
        if (how == "cancel")
            QTest::mouseClick(parts.btnCancel, Qt::LeftButton);
        else if (how == "escape")
            QTest::keyClick(dialog.data(), Qt::Key_Escape);
        else
            dialog->close();
        QVERIFY(!dialog || !dialog->isVisible());
        QTRY_VERIFY(dialog.isNull());
        QCOMPARE(chosen.count(), 0);
    }
};

QTEST_MAIN(TestAddApplication)
#include "tst_addapplication.moc"

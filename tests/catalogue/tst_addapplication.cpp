// The add dialog: which inputs it refuses and with which notice, which name
// it proposes for a chosen file, and what OK does with the catalogue.
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QtTest>

#include <memory>

#include "catalogue/dialog/HAddApplication.h"
#include "listwindow/MainWindow.h"
#include "tests/fixtures/noticecloser.h"
#include "tests/fixtures/windowfixture.h"
#include "ui/interfacetexts.h"

class TestAddApplication : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<WindowFixture> fixture;
    std::unique_ptr<MainWindow> window;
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
        writeFile(path, "#!/bin/sh\n");
        if (exec)
            QFile::setPermissions(path, QFile::permissions(path) | QFile::ExeOwner);
        return path;
    }

private slots:
    void initTestCase() { buildInterfaceTexts(); }
    void init()
    {
        fixture = std::make_unique<WindowFixture>();
        writeDesktopEntry(fixture->menuDir("low") + "/editor.desktop", "Editor");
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

    // Nothing is added and the dialog stays open with its fields as they were.
    void okRefusesIncompleteOrBadInput_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("file");  // "exec", "plain", "gone" or none
        QTest::addColumn<QString>("notice");
        QTest::newRow("both empty: the name first") << "" << "" << textFillName;
        QTest::newRow("no file") << "Mine" << "" << textFillPath;
        QTest::newRow("file no longer executable") << "Mine" << "plain" << textSelectExecutable;
        QTest::newRow("file gone") << "Mine" << "gone" << textSelectExecutable;
        QTest::newRow("slash") << "My/Tool" << "exec" << textNameHasSeparator;
        QTest::newRow("backslash") << "My\\Tool" << "exec" << textNameHasSeparator;
    }
    void okRefusesIncompleteOrBadInput()
    {
        QFETCH(QString, name);
        QFETCH(QString, file);
        QFETCH(QString, notice);
        HAddApplication *dialog = openDialog();
        dialog->editName->setText(name);
        if (file == "exec")
            dialog->editPath->setText(executable);
        else if (file == "plain")
            dialog->editPath->setText(notExecutable);
        else if (file == "gone")
            dialog->editPath->setText(fixture->dataDir("files") + "/removed");

        NoticeCloser notices(NoticeCloser::Which::NoticesOnly);
        dialog->sltOK();
        QCOMPARE(notices.texts(), QStringList({notice}));
        QCOMPARE(notices.parents().value(0), dialog);
        QVERIFY(dialog->isVisible());
        QCOMPARE(dialog->editName->text(), name);
        QCOMPARE(window->mapSavedApp.keys(), QStringList({"Tool"}));
        QCOMPARE(window->listWidget->count(), 2);
    }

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
        dialog->editName->setText(typed);

        NoticeCloser notices(NoticeCloser::Which::NoticesOnly);
        dialog->acceptChosenFile(path);
        QVERIFY(notices.texts().isEmpty());
        QCOMPARE(dialog->editPath->text(), path);
        QCOMPARE(dialog->editName->text(), name);
        QVERIFY(dialog->editPath->isReadOnly());
    }

    void chosenFileThatIsNotExecutableChangesNothing()
    {
        HAddApplication *dialog = openDialog();
        dialog->acceptChosenFile(executable);
        dialog->editName->setText("Mine");

        NoticeCloser notices(NoticeCloser::Which::NoticesOnly);
        dialog->acceptChosenFile(notExecutable);
        QCOMPARE(notices.texts(), QStringList({textSelectExecutable}));
        QCOMPARE(dialog->editPath->text(), executable);
        QCOMPARE(dialog->editName->text(), QString("Mine"));
    }

    // OK ends the dialog whatever the catalogue decides; a name the list
    // already shows, from the menu or added by hand, is refused.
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
        dialog->editName->setText(name);
        dialog->acceptChosenFile(executable);

        NoticeCloser notices(NoticeCloser::Which::NoticesOnly);
        QTest::mouseClick(dialog->btnOK, Qt::LeftButton);
        QCOMPARE(notices.texts(), QStringList({notice}));
        QVERIFY(!dialog || !dialog->isVisible());
        QTRY_VERIFY(dialog.isNull());
        const QString expected = savedPath == "NEW" ? executable : savedPath;
        QCOMPARE(window->mapSavedApp.value(name).path, expected);
        QCOMPARE(savedValue("SavedApp/" + name), expected);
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
        QVERIFY(QTest::qWaitForWindowExposed(dialog.data()));
        if (how == "cancel")
            QTest::mouseClick(dialog->btnCancel, Qt::LeftButton);
        else if (how == "escape")
            QTest::keyClick(dialog.data(), Qt::Key_Escape);
        else
            dialog->close();
        QVERIFY(!dialog || !dialog->isVisible());
        QTRY_VERIFY(dialog.isNull());
        QCOMPARE(window->mapSavedApp.keys(), QStringList({"Tool"}));
    }
};

QTEST_MAIN(TestAddApplication)
#include "tst_addapplication.moc"

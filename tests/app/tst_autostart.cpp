// Starting the program at logon. The Task Scheduler's definition of the task
// is built on every system, so it is read here as Windows would read it. On
// Linux, --autostart of the real program works on the XDG autostart folders
// (a temporary XDG_CONFIG_HOME and XDG_CONFIG_DIRS): a copy elsewhere writes
// an entry of its own, the installed copy (a build that takes a folder of the
// build tree for the package's install folder) relies on the package's
// system-wide entry and only writes the user's override that hides it.
// "On" means an entry the desktop would start: GIO's loader judges it here
// as the desktop does, and a written entry is launched through GIO.
#include <gio/gdesktopappinfo.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <QtTest>

#include "platform/autostart/autostart.h"

namespace {

const char *const kEntryName = "vantor-assistant.desktop";

// Every element of `xml` with its text, keyed by its path below the root
// ("Triggers/LogonTrigger/Delay"); attributes as "path@name".
QMap<QString, QString> elementsOf(const QString &xml, QString *error)
{
    QMap<QString, QString> found;
    QXmlStreamReader reader(xml);
    QStringList path;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement()) {
            if (reader.namespaceUri() != QLatin1String("http://schemas.microsoft.com/windows/2004/02/mit/task"))
                *error = QStringLiteral("element outside the task namespace: ") + reader.name().toString();
            path << reader.name().toString();
            const QString key = path.mid(1).join(QLatin1Char('/'));
            found.insert(key, QString());
            for (const QXmlStreamAttribute &attribute : reader.attributes())
                found.insert(key + "@" + attribute.name().toString(), attribute.value().toString());
        } else if (reader.isCharacters() && !reader.isWhitespace()) {
            found[path.mid(1).join(QLatin1Char('/'))] += reader.text().toString();
        } else if (reader.isEndElement()) {
            path.removeLast();
        }
    }
    if (reader.hasError())
        *error = reader.errorString();
    return found;
}

struct Run {
    int exitCode = -1;
    QString out;
    QString err;
};

QString readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

bool writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

}  // namespace

class TestAutostart : public QObject
{
    Q_OBJECT

    QTemporaryDir *xdg = nullptr;
    // The PATH of the login session the program asks about: the package's
    // folder is on it while the package is installed.
    QString loginPath;

    QString userEntry() const { return xdg->filePath(QStringLiteral("config/autostart/")) + kEntryName; }
    QString systemEntry() const { return xdg->filePath(QStringLiteral("system/autostart/")) + kEntryName; }

    Run run(const QString &program, const QStringList &arguments)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            env.remove(QLatin1String(name));
        env.insert(QStringLiteral("HOME"), xdg->filePath(QStringLiteral("home")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), xdg->filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_CONFIG_DIRS"), xdg->filePath(QStringLiteral("system")));
        env.insert(QStringLiteral("XDG_STATE_HOME"), xdg->filePath(QStringLiteral("state")));
        env.insert(QStringLiteral("PATH"), loginPath);
        QProcess p;
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(xdg->path());
        p.start(program, arguments);
        Run result;
        if (!p.waitForFinished(30000)) {
            p.kill();
            p.waitForFinished();
            return result;
        }
        result.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        result.out = QString::fromUtf8(p.readAllStandardOutput());
        result.err = QString::fromUtf8(p.readAllStandardError());
        return result;
    }

    QString status(const QString &program)
    {
        const Run r = run(program, {"--autostart", "status"});
        return r.exitCode == 0 ? r.out.trimmed() : QStringLiteral("exit %1: %2").arg(r.exitCode).arg(r.err);
    }

    // A copy of the ordinary build in a folder whose name an Exec line must
    // quote (by default a blank).
    QString copyElsewhere(const QString &folderName = QStringLiteral("copy dir"))
    {
        const QString folder = xdg->filePath(folderName);
        QDir().mkpath(folder);
        const QString path = folder + QStringLiteral("/vantor-assistant");
        QFile::remove(path);
        return QFile::copy(QStringLiteral(PROGRAM_PATH), path) ? path : QString();
    }

    // The package's system-wide entry; its program is on the login PATH while
    // the package is installed, and gone once it is removed (not purged).
    void placePackageEntry(bool programInstalled)
    {
        QVERIFY(writeFile(systemEntry(), readFile(QStringLiteral(AUTOSTART_ENTRY)).toUtf8()));
        if (programInstalled)
            loginPath = QStringLiteral(INSTALLED_BINDIR ":") + loginPath;
    }

private slots:
    void init()
    {
        delete xdg;
        xdg = new QTemporaryDir;
        QVERIFY(xdg->isValid());
        QVERIFY(QDir().mkpath(xdg->filePath(QStringLiteral("home"))));
        // A folder of its own: the package's program may be installed on this
        // machine meanwhile (the package test), and /bin is /usr/bin on Debian.
        loginPath = xdg->filePath(QStringLiteral("login-path"));
        QVERIFY(QDir().mkpath(loginPath));
    }
    void cleanupTestCase() { delete xdg; }

    // The task fires at any logon, runs for members of the Administrators
    // group (by SID, the same on every language of Windows) with their full
    // rights, 15 s late, for as long as the session lasts, on battery too, one
    // at a time, and starts the program in its folder: paths that XML would
    // read otherwise arrive unchanged.
    void logonTaskDefinition()
    {
        const std::string command = "C:\\Program Files\\A&B <x> 'q' \"d\"\\vantor-assistant.exe";
        const std::string folder = "C:\\Program Files\\A&B <x> 'q' \"d\"";
        QString error;
        const QMap<QString, QString> task =
            elementsOf(QString::fromStdString(platform::logonTaskDefinition(command, folder)), &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));

        QCOMPARE(task.value("Triggers/LogonTrigger/Enabled"), QStringLiteral("true"));
        QVERIFY(!task.contains("Triggers/LogonTrigger/UserId"));  // any user's logon
        QCOMPARE(task.value("Triggers/LogonTrigger/Delay"), QStringLiteral("PT15S"));
        QCOMPARE(task.value("Principals/Principal/GroupId"), QStringLiteral("S-1-5-32-544"));
        QVERIFY(!task.contains("Principals/Principal/UserId"));
        QCOMPARE(task.value("Principals/Principal/RunLevel"), QStringLiteral("HighestAvailable"));
        QCOMPARE(task.value("Actions@Context"), task.value("Principals/Principal@id"));
        QCOMPARE(task.value("Settings/ExecutionTimeLimit"), QStringLiteral("PT0S"));
        QCOMPARE(task.value("Settings/DisallowStartIfOnBatteries"), QStringLiteral("false"));
        QCOMPARE(task.value("Settings/StopIfGoingOnBatteries"), QStringLiteral("false"));
        QCOMPARE(task.value("Settings/MultipleInstancesPolicy"), QStringLiteral("IgnoreNew"));
        QCOMPARE(task.value("Settings/Enabled"), QStringLiteral("true"));
        QCOMPARE(task.value("Actions/Exec/Command"), QString::fromStdString(command));
        QCOMPARE(task.value("Actions/Exec/WorkingDirectory"), QString::fromStdString(folder));
        QVERIFY(!task.contains("Actions/Exec/Arguments"));
        // Only what a 1.2 task (Windows Vista and later) knows.
        QCOMPARE(task.value("@version"), QStringLiteral("1.2"));
    }

    // Off, on and off again through the command line, from each state the
    // folders can be in; status follows, and the files are what the session reads.
    void commandLineSwitches_data()
    {
        QTest::addColumn<bool>("installed");
        // The package's system-wide entry: "none", "installed" (its program
        // on PATH), or "removed" (left by a removal without purge).
        QTest::addColumn<QString>("packageEntry");
        QTest::newRow("copy elsewhere") << false << "none";
        QTest::newRow("copy elsewhere, package installed") << false << "installed";
        QTest::newRow("copy elsewhere, package removed, not purged") << false << "removed";
        QTest::newRow("installed copy") << true << "installed";
        QTest::newRow("installed copy, package's entry missing") << true << "none";
    }
    void commandLineSwitches()
    {
        QFETCH(bool, installed);
        QFETCH(QString, packageEntry);
        const QString program = installed ? QStringLiteral(INSTALLED_BINDIR "/vantor-assistant") : copyElsewhere();
        QVERIFY(!program.isEmpty());
        if (packageEntry != "none")
            placePackageEntry(packageEntry == "installed");

        QCOMPARE(status(program), packageEntry == "installed" ? QStringLiteral("on") : QStringLiteral("off"));

        Run r = run(program, {"--autostart", "off"});
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(r.out, QString());
        QCOMPARE(status(program), QStringLiteral("off"));
        // The package's entry is hidden for this user; without one nothing is left.
        if (packageEntry != "none")
            QVERIFY2(readFile(userEntry()).contains("\nHidden=true\n"), qPrintable(readFile(userEntry())));
        else
            QVERIFY(!QFile::exists(userEntry()));

        r = run(program, {"--autostart", "on"});
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(status(program), QStringLiteral("on"));
        if (installed && packageEntry == "installed") {
            QVERIFY(!QFile::exists(userEntry()));  // the package's entry starts it again
        } else {
            // An entry of its own, with its own path, run in its own folder.
            const QString entry = readFile(userEntry());
            QString exec = program;
            if (program.contains(QLatin1Char(' ')))
                exec = "\"" + exec + "\"";
            QVERIFY2(entry.contains("\nExec=" + exec + "\n"), qPrintable(entry));
            QVERIFY2(entry.contains("\nPath=" + QFileInfo(program).path() + "\n"), qPrintable(entry));
            QVERIFY2(!entry.contains("Hidden=true"), qPrintable(entry));
            const QString validator = QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
            if (!validator.isEmpty()) {
                QProcess validate;
                validate.start(validator, {userEntry()});
                QVERIFY(validate.waitForFinished(30000));
                QVERIFY2(validate.exitCode() == 0, validate.readAll().constData());
            }
        }

        QCOMPARE(run(program, {"--autostart", "off"}).exitCode, 0);
        QCOMPARE(status(program), QStringLiteral("off"));
    }

    // "On" only for an entry the desktop would start, through a program that
    // exists; otherwise "off", status 0, and why in one line on standard error.
    // Switching on replaces the user's entry with one that starts this copy.
    void statusSaysOffAndWhy_data()
    {
        QTest::addColumn<QString>("entry");   // the user's entry; "%bin" is a folder holding a program
        QTest::addColumn<bool>("package");    // the package's entry, left by a removal without purge
        QTest::addColumn<QString>("reason");  // part of the line on standard error
        QTest::newRow("no entry") << QString() << false << "no autostart entry vantor-assistant.desktop in";
        QTest::newRow("the package's entry, its program removed")
            << QString() << true << "its TryExec program vantor-assistant is not found";
        QTest::newRow("hidden") << "Exec=%bin/prog\nHidden=true" << false << "hides it (Hidden=true)";
        QTest::newRow("switched off by the session's settings")
            << "Exec=%bin/prog\nX-GNOME-Autostart-enabled=false" << false
            << "is switched off (X-GNOME-Autostart-enabled=false)";
        QTest::newRow("its program gone") << "Exec=/nowhere/vantor-assistant" << false
                                          << "its program /nowhere/vantor-assistant is not found";
        QTest::newRow("its TryExec program gone") << "TryExec=/nowhere/x\nExec=%bin/prog" << false
                                                  << "its TryExec program /nowhere/x is not found";
        // The loader takes Exec's first word with "%%" as it stands; the
        // launch runs it with "%%" undone, and no such program exists.
        QTest::newRow("its program only there before %% is undone")
            << "Exec=\"%bin/a%%b/prog\"" << false << "starts no program that exists";
    }
    void statusSaysOffAndWhy()
    {
        QFETCH(QString, entry);
        QFETCH(bool, package);
        QFETCH(QString, reason);
        const QString program = copyElsewhere();
        const QString bin = xdg->filePath(QStringLiteral("bin"));
        for (const QString &folder : {bin, bin + "/a%%b"}) {
            QVERIFY(QDir().mkpath(folder));
            QVERIFY(QFile::copy(QStringLiteral("/bin/true"), folder + "/prog"));
        }
        if (package)
            placePackageEntry(false);
        if (!entry.isEmpty())
            QVERIFY(writeFile(userEntry(), "[Desktop Entry]\nType=Application\nName=Vantor Assistant\n"
                                               + entry.replace("%bin", bin).toUtf8() + "\n"));

        Run r = run(program, {"--autostart", "status"});
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(r.out, QStringLiteral("off\n"));
        QCOMPARE(r.err.count(QLatin1Char('\n')), 1);
        QVERIFY2(r.err.contains(reason), qPrintable(r.err));

        QCOMPARE(run(program, {"--autostart", "on"}).exitCode, 0);
        r = run(program, {"--autostart", "status"});
        QCOMPARE(r.out, QStringLiteral("on\n"));
        QCOMPARE(r.err, QString());
    }

    // The entry a copy writes for itself is the one the desktop starts: loaded
    // by GIO and launched through it, it runs this copy by its path, whatever
    // the folder is called. A path the desktop cannot start (a "%", which an
    // Exec line must double and GIO's loader then looks for doubled) is a
    // failure, said in one line, and leaves the user's entry as it was.
    void ownEntryStartsTheCopyWhateverItsFolder_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("a blank") << "copy dir" << true;
        QTest::newRow("a percent sign") << "copy %f dir" << false;
        QTest::newRow("both quotes") << "it's \"quoted\"" << true;
        QTest::newRow("a backslash") << "back\\slash" << true;
        QTest::newRow("a dollar sign") << "$HOME and $(x)" << true;
        QTest::newRow("beyond ASCII") << QString::fromUtf8("程序 dir é") << true;
    }
    void ownEntryStartsTheCopyWhateverItsFolder()
    {
        QFETCH(QString, folder);
        QFETCH(bool, accepted);
        const QString program = copyElsewhere(folder);
        QVERIFY(!program.isEmpty());
        // The user's entry before: switched off by the session's settings.
        const QByteArray before = "[Desktop Entry]\nType=Application\nName=Vantor Assistant\n"
                                  "Exec=/bin/true\nX-GNOME-Autostart-enabled=false\n";
        QVERIFY(writeFile(userEntry(), before));

        const Run r = run(program, {"--autostart", "on"});
        if (!accepted) {
            QCOMPARE(r.exitCode, 1);
            QCOMPARE(r.err.count(QLatin1Char('\n')), 1);
            QVERIFY2(r.err.contains("the desktop does not load"), qPrintable(r.err));
            QCOMPARE(readFile(userEntry()).toUtf8(), before);
            QCOMPARE(status(program), QStringLiteral("off"));
            return;
        }
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
        QCOMPARE(status(program), QStringLiteral("on"));

        // The copy's place taken by a recorder of its own arguments, the entry
        // is launched as the desktop launches it at login.
        const QString record = xdg->filePath(QStringLiteral("record"));
        QVERIFY(QFile::remove(program));
        QVERIFY(QFile::copy(QStringLiteral(ARG_RECORDER), program));
        qputenv("VANTOR_ARG_RECORD", QFile::encodeName(record));
        GDesktopAppInfo *info = g_desktop_app_info_new_from_filename(QFile::encodeName(userEntry()).constData());
        QVERIFY2(info, qPrintable(readFile(userEntry())));
        GError *error = nullptr;
        const bool launched = g_app_info_launch(G_APP_INFO(info), nullptr, nullptr, &error);
        g_object_unref(info);
        QVERIFY2(launched, error ? error->message : "no reason");
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(record), 10000);
        QFile recorded(record);
        QVERIFY(recorded.open(QIODevice::ReadOnly));
        QCOMPARE(recorded.readAll(), QFile::encodeName(program) + '\0');
    }

    // What cannot be done ends with 1 and one line saying why, on the
    // output and in the launcher log; a wrong value is a usage error.
    void failuresAndUsageErrors()
    {
        const QString program = copyElsewhere();
        // A file where the autostart folder should be: it cannot be made.
        QVERIFY(writeFile(xdg->filePath(QStringLiteral("config/autostart")), "not a folder"));
        Run r = run(program, {"--autostart", "on"});
        QCOMPARE(r.exitCode, 1);
        QCOMPARE(r.err.count(QLatin1Char('\n')), 1);
        QVERIFY2(r.err.contains(xdg->filePath(QStringLiteral("config/autostart"))), qPrintable(r.err));
        const QString log = readFile(QFileInfo(program).path() + QStringLiteral("/ops_log.txt"));
        QCOMPARE(log, "--autostart on: " + r.err);

        r = run(program, {"--autostart", "maybe"});
        QCOMPARE(r.exitCode, 2);
        QVERIFY2(r.err.contains("on, off or status"), qPrintable(r.err));
        QCOMPARE(run(program, {"--autostart", "on", "--list-ports"}).exitCode, 2);
    }
};

QTEST_GUILESS_MAIN(TestAutostart)
#include "tst_autostart.moc"

// Starting the program at logon. The Task Scheduler's definition of the task
// is built on every system, so it is read here as Windows would read it. On
// Linux, --autostart of the real program works on the XDG autostart folders
// (a temporary XDG_CONFIG_HOME and XDG_CONFIG_DIRS): a copy elsewhere writes
// an entry of its own, the installed copy (a build that takes a folder of the
// build tree for the package's install folder) relies on the package's
// system-wide entry and only writes the user's override that hides it.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <QtTest>

#include "platform/autostart.h"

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
    // quote (a blank) and escape ("%", which would start a field code).
    QString copyElsewhere()
    {
        const QString folder = xdg->filePath(QStringLiteral("copy dir %f"));
        QDir().mkpath(folder);
        const QString path = folder + QStringLiteral("/vantor-assistant");
        QFile::remove(path);
        return QFile::copy(QStringLiteral(PROGRAM_PATH), path) ? path : QString();
    }

private slots:
    void init()
    {
        delete xdg;
        xdg = new QTemporaryDir;
        QVERIFY(xdg->isValid());
        QVERIFY(QDir().mkpath(xdg->filePath(QStringLiteral("home"))));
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
        QTest::addColumn<bool>("packageEntry");  // the package's system-wide entry exists
        QTest::newRow("copy elsewhere") << false << false;
        QTest::newRow("copy elsewhere, package's entry present") << false << true;
        QTest::newRow("installed copy") << true << true;
        QTest::newRow("installed copy, package's entry missing") << true << false;
    }
    void commandLineSwitches()
    {
        QFETCH(bool, installed);
        QFETCH(bool, packageEntry);
        const QString program = installed ? QStringLiteral(INSTALLED_BINDIR "/vantor-assistant") : copyElsewhere();
        QVERIFY(!program.isEmpty());
        if (packageEntry)
            QVERIFY(writeFile(systemEntry(), readFile(QStringLiteral(AUTOSTART_ENTRY)).toUtf8()));

        QCOMPARE(status(program), packageEntry ? QStringLiteral("on") : QStringLiteral("off"));

        Run r = run(program, {"--autostart", "off"});
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(r.out, QString());
        QCOMPARE(status(program), QStringLiteral("off"));
        // The package's entry is hidden for this user; without one nothing is left.
        if (packageEntry)
            QVERIFY2(readFile(userEntry()).contains("\nHidden=true\n"), qPrintable(readFile(userEntry())));
        else
            QVERIFY(!QFile::exists(userEntry()));

        r = run(program, {"--autostart", "on"});
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(status(program), QStringLiteral("on"));
        if (installed && packageEntry) {
            QVERIFY(!QFile::exists(userEntry()));  // the package's entry starts it again
        } else {
            // An entry of its own, with its own path, run in its own folder.
            const QString entry = readFile(userEntry());
            QString exec = program;
            exec.replace(QLatin1String("%"), QLatin1String("%%"));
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

    // A session's own switch-off (GNOME's settings write X-GNOME-Autostart-enabled=false)
    // counts as off; switching on replaces it.
    void entrySwitchedOffElsewhereIsOff()
    {
        const QString program = copyElsewhere();
        QVERIFY(writeFile(userEntry(), "[Desktop Entry]\nType=Application\nName=Vantor Assistant\n"
                                       "Exec=vantor-assistant\nX-GNOME-Autostart-enabled=false\n"));
        QCOMPARE(status(program), QStringLiteral("off"));
        QCOMPARE(run(program, {"--autostart", "on"}).exitCode, 0);
        QCOMPARE(status(program), QStringLiteral("on"));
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

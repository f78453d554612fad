// Starting a program: an executable, a menu entry and any other file (through
// its default handler), at paths full of what a command shell would act on;
// and the choice of the route on Windows, from its conditions.
// The started program records the arguments it got (argrecorder.cpp); a shell
// that saw the path would have run the "$(...)", ";" or "`...`" in it, which
// leaves a marker file behind.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "platform/programs/launcher.h"

namespace {

// What a shell would act on: blanks, both quotes, ";", "&", "|", ">", "$(...)"
// and "`...`", each running a command that leaves a marker in the working
// directory. Slashes cannot be part of a file name, so the commands are relative.
const char *const kHostile = " a 'b\" c; touch m1 & touch m2 | touch m3 > m4 $(touch m5) `touch m6`";
const QStringList kMarkers {"m1", "m2", "m3", "m4", "m5", "m6"};

constexpr int kStartTimeoutMs = 10000;

QString recordPath() { return qEnvironmentVariable("VANTOR_ARG_RECORD"); }

// The argument list the recorder got, once it has run; empty until then.
QStringList recordedArguments()
{
    QFile file(recordPath());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList args;
    for (const QByteArray &arg : file.readAll().split('\0'))
        args << QFile::decodeName(arg);
    args.removeLast();  // after the last NUL
    return args;
}

}  // namespace

class TestLauncher : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir root;
    QString folder;  // the hostile folder, the working directory of this process

    // A copy of the recorder at `fileName` in the hostile folder.
    QString placeRecorder(const QString &fileName)
    {
        const QString path = folder + "/" + fileName;
        QFile::remove(path);
        if (!QFile::copy(QStringLiteral(ARG_RECORDER), path))
            return QString();
        QFile::setPermissions(path, QFile::permissions(path) | QFile::ExeOwner);
        return path;
    }

    QString writeFile(const QString &fileName, const QByteArray &content)
    {
        const QString path = folder + "/" + fileName;
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return QString();
        file.write(content);
        return path;
    }

    // No shell ran anything from the path: no marker anywhere it could land.
    void noMarkers()
    {
        for (const QString &dir : {folder, root.path()})
            for (const QString &marker : kMarkers)
                QVERIFY2(!QFile::exists(dir + "/" + marker), qPrintable(dir + "/" + marker));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(root.isValid());
        folder = root.filePath(QString::fromUtf8(kHostile).mid(1).prepend("-"));
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(QDir::setCurrent(folder));

        // Text files open with the recorder, given the file's path (%f).
        const QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
        const QString applications = qEnvironmentVariable("XDG_DATA_HOME") + "/applications";
        QVERIFY(QDir().mkpath(config));
        QVERIFY(QDir().mkpath(applications));
        QFile handler(applications + "/vantor-recorder.desktop");
        QVERIFY(handler.open(QIODevice::WriteOnly));
        handler.write("[Desktop Entry]\nType=Application\nName=Recorder\nExec=" ARG_RECORDER
                      " %f\nMimeType=text/plain;\n");
        handler.close();
        QFile defaults(config + "/mimeapps.list");
        QVERIFY(defaults.open(QIODevice::WriteOnly));
        defaults.write("[Default Applications]\ntext/plain=vantor-recorder.desktop\n");
    }

    void init() { QFile::remove(recordPath()); }

    // An elevated process starts programs through the desktop shell, so that
    // they get the user's rights; without the shell it starts them itself and
    // says so, the first time in a run only. A process that is not elevated
    // starts them itself, whether or not there is a desktop shell.
    void routeFollowsElevationAndDesktopShell_data()
    {
        QTest::addColumn<bool>("elevated");
        QTest::addColumn<bool>("shellAnswers");
        QTest::addColumn<bool>("alreadyReported");
        QTest::addColumn<int>("route");
        QTest::addColumn<bool>("report");
        const int direct = int(platform::StartRoute::Direct);
        const int shell = int(platform::StartRoute::DesktopShell);
        const int fallback = int(platform::StartRoute::DirectWithoutDesktopShell);
        QTest::newRow("not elevated, shell") << false << true << false << direct << false;
        QTest::newRow("not elevated, no shell") << false << false << false << direct << false;
        QTest::newRow("elevated, shell") << true << true << false << shell << false;
        QTest::newRow("elevated, shell, missing before") << true << true << true << shell << false;
        QTest::newRow("elevated, no shell, first time") << true << false << false << fallback << true;
        QTest::newRow("elevated, no shell, said before") << true << false << true << fallback << false;
    }
    void routeFollowsElevationAndDesktopShell()
    {
        QFETCH(bool, elevated);
        QFETCH(bool, shellAnswers);
        QFETCH(bool, alreadyReported);
        QFETCH(int, route);
        QFETCH(bool, report);
        const platform::StartChoice choice = platform::chooseStart(elevated, shellAnswers, alreadyReported);
        QCOMPARE(int(choice.route), route);
        QCOMPARE(choice.reportMissingShell, report);
    }
    void cleanup() { noMarkers(); }

    // A failed direct start on Windows (ShellExecuteW) is told with the
    // system's error where it set one; otherwise the shell's result is its
    // own code (0, 26 to 32), with a text of its own, or one of the system's
    // codes of the same meaning (2, 3, 5, 8, 11), with the system's text. The
    // rule is plain C++; the system's texts stand in here as "text of N".
    void directStartFailureNamesItsOwnReason_data()
    {
        QTest::addColumn<int>("result");
        QTest::addColumn<int>("lastError");
        QTest::addColumn<QString>("failure");
        QTest::newRow("the system's error wins") << 31 << 1155 << "error 1155 (text of 1155)";
        QTest::newRow("0") << 0 << 0 << "ShellExecuteW result 0 (the system is out of memory or resources)";
        QTest::newRow("26") << 26 << 0 << "ShellExecuteW result 26 (a sharing violation occurred)";
        QTest::newRow("27") << 27 << 0
                            << "ShellExecuteW result 27 (the file name association is incomplete or invalid)";
        QTest::newRow("28") << 28 << 0 << "ShellExecuteW result 28 (the DDE transaction timed out)";
        QTest::newRow("29") << 29 << 0 << "ShellExecuteW result 29 (the DDE transaction failed)";
        QTest::newRow("30") << 30 << 0
                            << "ShellExecuteW result 30 (the DDE transaction could not be completed because other "
                               "DDE transactions were being processed)";
        QTest::newRow("31") << 31 << 0 << "ShellExecuteW result 31 (no program is associated with this type of file)";
        QTest::newRow("32") << 32 << 0 << "ShellExecuteW result 32 (the specified DLL was not found)";
        for (int code : {2, 3, 5, 8, 11})
            QTest::newRow(qPrintable(QString::number(code))) << code << 0 << QStringLiteral("error %1 (text of %1)").arg(code);
    }
    void directStartFailureNamesItsOwnReason()
    {
        QFETCH(int, result);
        QFETCH(int, lastError);
        QFETCH(QString, failure);
        const auto systemText = [](long code) { return "text of " + std::to_string(code); };
        QCOMPARE(QString::fromStdString(platform::directStartFailure(result, lastError, systemText)), failure);
    }

    // An executable runs with its own path as its only argument, whether the
    // path is absolute or relative to the working directory with a leading "-".
    void executableGetsExactlyItsPath_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<bool>("relative");
        QTest::newRow("absolute") << QString::fromUtf8(kHostile).prepend("-run") << false;
        QTest::newRow("relative, leading '-'") << QStringLiteral("-rf x") << true;
        QTest::newRow("relative, '--' and '='") << QStringLiteral("--help=$(touch m5)") << true;
    }
    void executableGetsExactlyItsPath()
    {
        QFETCH(QString, fileName);
        QFETCH(bool, relative);
        const QString absolute = placeRecorder(fileName);
        QVERIFY(!absolute.isEmpty());
        const QString path = relative ? fileName : absolute;

        QVERIFY(platform::startProgram(path.toStdString()).started);
        QTRY_VERIFY_WITH_TIMEOUT(!recordedArguments().isEmpty(), kStartTimeoutMs);
        QCOMPARE(recordedArguments(), QStringList{path});
    }

    // Any other file goes to its type's handler as one argument, the path.
    void fileGoesToItsHandlerAsOneArgument_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::newRow("hostile name") << QString::fromUtf8(kHostile).prepend("-notes") + ".txt";
        QTest::newRow("leading '-'") << QStringLiteral("-rf.txt");
    }
    void fileGoesToItsHandlerAsOneArgument()
    {
        QFETCH(QString, fileName);
        const QString path = writeFile(fileName, "plain text\n");
        QVERIFY(!path.isEmpty());

        QVERIFY(platform::startProgram(path.toStdString()).started);
        QTRY_VERIFY_WITH_TIMEOUT(!recordedArguments().isEmpty(), kStartTimeoutMs);
        QCOMPARE(recordedArguments(), (QStringList{QStringLiteral(ARG_RECORDER), path}));
    }

    // A menu entry at such a path runs its own command line, nothing of its path.
    void menuEntryRunsItsOwnCommand()
    {
        const QString path = writeFile(QString::fromUtf8(kHostile).prepend("-entry") + ".desktop",
                                       "[Desktop Entry]\nType=Application\nName=Entry\nExec=" ARG_RECORDER
                                       " \"one arg; $(touch m5)\"\n");
        QVERIFY(!path.isEmpty());

        QVERIFY(platform::startProgram(path.toStdString()).started);
        QTRY_VERIFY_WITH_TIMEOUT(!recordedArguments().isEmpty(), kStartTimeoutMs);
        QCOMPARE(recordedArguments(),
                 (QStringList{QStringLiteral(ARG_RECORDER), QStringLiteral("one arg; $(touch m5)")}));
    }

    // A start that fails says why: the system's error code and text, or the
    // words of GLib, which carry the system's text where there is one.
    void failedStartSaysWhy_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QByteArray>("content");  // empty: the file does not exist
        QTest::addColumn<QString>("failure");     // "%path" is the file's path
        QTest::newRow("file gone") << "gone" << QByteArray() << "error 2 (No such file or directory)";
        QTest::newRow("menu entry gone") << "gone.desktop" << QByteArray() << "error 2 (No such file or directory)";
        QTest::newRow("menu entry whose program is gone")
            << "stale.desktop" << QByteArray("[Desktop Entry]\nType=Application\nName=Stale\nExec=/nowhere/prog\n")
            << "the desktop does not load %path: its program /nowhere/prog is not found";
        QTest::newRow("executable whose interpreter is gone")
            << "script" << QByteArray("#!/nowhere/interpreter\n")
            << "Failed to execute child process \u201c%path\u201d (No such file or directory)";
    }
    void failedStartSaysWhy()
    {
        QFETCH(QString, fileName);
        QFETCH(QByteArray, content);
        QFETCH(QString, failure);
        const QString path = folder + "/" + fileName;
        QFile::remove(path);
        if (!content.isEmpty()) {
            QVERIFY(!writeFile(fileName, content).isEmpty());
            QVERIFY(QFile::setPermissions(path, QFile::permissions(path) | QFile::ExeOwner));
        }
        const platform::StartOutcome outcome = platform::startProgram(path.toStdString());
        QVERIFY(!outcome.started);
        QCOMPARE(QString::fromStdString(outcome.failure), failure.replace("%path", path));
    }
};

// The handler lookup reads the XDG folders once, at its first use: they are
// private before anything starts. The system's MIME database stays visible.
int main(int argc, char *argv[])
{
    QTemporaryDir xdg;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(xdg.filePath("config")));
    qputenv("XDG_CONFIG_DIRS", QFile::encodeName(xdg.filePath("config-dirs")));
    qputenv("XDG_DATA_HOME", QFile::encodeName(xdg.filePath("data")));
    qputenv("XDG_DATA_DIRS", "/usr/share");
    qputenv("VANTOR_ARG_RECORD", QFile::encodeName(xdg.filePath("record")));
    QCoreApplication app(argc, argv);
    TestLauncher test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_launcher.moc"

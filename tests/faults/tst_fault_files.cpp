// The program's own files fail it: a settings file it cannot read (a folder
// named setting.ini: the test runs as root, for whom mode 000 hides nothing),
// one full of binary junk, a program folder mounted read-only, and a launcher
// log that cannot be written (a folder named ops_log.txt). In every case the
// window comes up, the display is found, OK still sends the selection over the
// line, and requests still start the selected program.
#include <QRandomGenerator>
#include <QSettings>

#include <sys/mount.h>
#include <sched.h>

#include <cerrno>
#include <cstring>

#include "tests/fixtures/privatecopy.h"
#include "ui/interfacetexts.h"
#include "windowrig.h"

enum class Fault { SettingsIsFolder, SettingsIsJunk, ReadOnlyFolder, LogIsFolder };
Q_DECLARE_METATYPE(Fault)

namespace {

const char *const kRefusedLine = ".........app name %1 not selected, not started";

void saveSelection(const QString &name)
{
    writeSetting("AppName/app0", name);
}

// Binary junk, zero bytes and brackets included, seeded so that a failure repeats.
QByteArray junk(int size)
{
    QRandomGenerator random(8);
    QByteArray bytes(size, '\0');
    for (char &b : bytes)
        b = char(random.bounded(256));
    return bytes;
}

// Mounts the program's folder read-only over itself, in a mount namespace of
// this process alone: the mount ends with the process, whatever happens, and
// the runner that made the private copy still sees a writable folder to remove.
QString mountProgramFolderReadOnly()
{
    static bool privateNamespace = false;
    if (!privateNamespace) {
        if (unshare(CLONE_NEWNS) != 0)
            return QString("no mount namespace: %1").arg(std::strerror(errno));
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return QString("mounts cannot be made private: %1").arg(std::strerror(errno));
        privateNamespace = true;
    }
    const QByteArray dir = QFile::encodeName(QCoreApplication::applicationDirPath());
    if (mount(dir.constData(), dir.constData(), nullptr, MS_BIND, nullptr) != 0)
        return QString("no bind mount: %1").arg(std::strerror(errno));
    if (mount(nullptr, dir.constData(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
        umount2(dir.constData(), MNT_DETACH);
        return QString("no read-only remount: %1").arg(std::strerror(errno));
    }
    return QString();
}

void unmountProgramFolder()
{
    umount2(QFile::encodeName(QCoreApplication::applicationDirPath()).constData(), MNT_DETACH);
}

void removeAnything(const QString &path)
{
    if (QFileInfo(path).isDir())
        QDir(path).removeRecursively();
    else
        QFile::remove(path);
}

}  // namespace

class TestFileFaults : public QObject
{
    Q_OBJECT
private slots:
    void init()
    {
        writeMenuEntry("Editor");
        writeMenuEntry("Viewer");
        removeAnything(settingsPath());
        removeAnything(launcherLogPath());
        // The toolkit caches a settings file per process, with the changes an
        // earlier case's window could not write still pending; a real program
        // has one window per process. Write them out to a file that goes away.
        {
            QSettings cached(settingsPath(), QSettings::IniFormat);
            cached.clear();
            cached.sync();
        }
        removeAnything(settingsPath());
    }

    void cleanup()
    {
        unmountProgramFolder();  // harmless when nothing is mounted
        removeAnything(settingsPath());
        removeAnything(launcherLogPath());
    }

    void programRunsOnAndLosesNothingElse_data()
    {
        QTest::addColumn<Fault>("fault");
        // The selection the window restores at start (empty: defaults).
        QTest::addColumn<QStringList>("restored");
        // Whether the launcher log can be written at all.
        QTest::addColumn<bool>("logged");
        QTest::newRow("setting.ini is a folder") << Fault::SettingsIsFolder << QStringList() << true;
        QTest::newRow("setting.ini is binary junk") << Fault::SettingsIsJunk << QStringList() << true;
        QTest::newRow("program folder read-only") << Fault::ReadOnlyFolder << QStringList{"Editor"} << false;
        QTest::newRow("ops_log.txt is a folder") << Fault::LogIsFolder << QStringList{"Editor"} << false;
    }

    void programRunsOnAndLosesNothingElse()
    {
        QFETCH(Fault, fault);
        QFETCH(QStringList, restored);
        QFETCH(bool, logged);

        switch (fault) {
        case Fault::SettingsIsFolder:
            QVERIFY(QDir().mkpath(settingsPath()));
            QVERIFY(!QFile(settingsPath()).open(QIODevice::ReadOnly));
            break;
        case Fault::SettingsIsJunk: {
            QFile ini(settingsPath());
            QVERIFY(ini.open(QIODevice::WriteOnly));
            ini.write(junk(64 * 1024));
            break;
        }
        case Fault::ReadOnlyFolder: {
            saveSelection("Editor");
            const QString why = mountProgramFolderReadOnly();
            if (!why.isEmpty())
                QSKIP(qPrintable("cannot make the program's folder read-only here (" + why + ")"));
            QFile probe(QCoreApplication::applicationDirPath() + "/probe");
            QVERIFY2(!probe.open(QIODevice::WriteOnly), "the read-only mount still takes new files");
            break;
        }
        case Fault::LogIsFolder:
            saveSelection("Editor");
            QVERIFY(QDir().mkpath(launcherLogPath()));
            break;
        }

        WindowRig rig;
        rig.open();
        QCOMPARE(rig.notices.count(), 0);
        QVERIFY2(rig.selectedNames() == restored, qPrintable(rig.selectedNames().join(" / ")));
        QCOMPARE(rig.window->portName(), QString());
        // The listener serves the restored selection, and nothing without one.
        if (restored.contains("Editor")) {
            QVERIFY2(rig.requestStarts("Editor"), "the restored selection was not served");
        } else {
            QVERIFY2(logged, "a refusal at start is judged by the launcher log");
            const int before = launcherLogLines().size();
            QVERIFY(rig.display->write(textFrame("#Editor")));
            QTRY_VERIFY_WITH_TIMEOUT(launcherLogLines().size() >= before + 2, kServeTimeoutMs);
            QCOMPARE(launcherLogLines().mid(before),
                     QStringList({"#Editor.................", QString(kRefusedLine).arg("Editor")}));
            QVERIFY(!QFile::exists(markerPath("Editor")));
        }

        // OK sends the selection over the line and says the settings were saved.
        const QStringList shown = rig.selectAndClickOK("Viewer");
        QVERIFY2(shown.contains("Settings have been saved."), qPrintable(shown.join(" / ")));
        const int noticesShown = rig.notices.count();
        QCOMPARE(rig.display->readExactly(2 * kFrameSize, 5000),
                 textFrame("#clear") + textFrame("#Viewer"));

        // The display may start what was sent, and only that. A refusal is
        // judged once the listener has read the request: its line in the
        // launcher log or, with no log, a later request served after it.
        QVERIFY2(rig.requestStarts("Viewer"), "a request for the sent selection was not served");
        QFile::remove(markerPath("Editor"));
        if (logged) {
            const QString refused = QString(kRefusedLine).arg("Editor");
            const int before = launcherLogLines().size();
            QVERIFY(rig.display->write(textFrame("#Editor")));
            QTRY_VERIFY_WITH_TIMEOUT(launcherLogLines().mid(before).contains(refused), kServeTimeoutMs);
            QCOMPARE(launcherLogLines().mid(before), QStringList({"#Editor.................", refused}));
        } else {
            QVERIFY(!QFileInfo(launcherLogPath()).isFile() || launcherLogLines().isEmpty());
            QVERIFY(rig.display->write(textFrame("#Editor")));
            QVERIFY2(rig.requestStarts("Viewer"), "the request after the refused one was not served");
        }
        QVERIFY(!QFile::exists(markerPath("Editor")));
        QCOMPARE(rig.notices.count(), noticesShown);
    }
};

int main(int argc, char *argv[])
{
    // The interface texts are built as the program does before its first window.
    return privateCopyTestMain<TestFileFaults>(argc, argv, buildInterfaceTexts);
}

#include "tst_fault_files.moc"

// The real program started by a user who may not open the serial ports: the
// user nobody (through setpriv, since root opens every device whatever its
// permissions), with two ports whose pseudo-terminals belong to root alone.
// The notice stays "Serial port open failed"; the reason is written once for
// the whole search, on the program's output and in the link log.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

#include "tests/fixtures/programsandbox.h"
#include "tests/fixtures/simprocess.h"

class TestDeniedPorts : public QObject
{
    Q_OBJECT

private slots:
    void reasonIsWrittenOncePerStart()
    {
        if (geteuid() != 0)
            QSKIP("needs root to start the program as another user");
        const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
        if (setpriv.isEmpty())
            QSKIP("setpriv is not installed");

        ProgramSandbox box(QStringLiteral(PROGRAM_PATH), QStringLiteral(PLUGIN_DIR));
        QVERIFY(box.ok());
        SimProcess com3(box.filePath(QStringLiteral("ports/COM3")), {"--no-stdin"});
        SimProcess com5(box.filePath(QStringLiteral("ports/COM5")), {"--no-stdin"});
        QVERIFY(com3.waitReady());
        QVERIFY(com5.waitReady());

        // Everything of the sandbox is open to nobody except the pseudo-terminals;
        // the folders the program writes its files in are nobody's own (one
        // that others may write would be refused for them).
        const QString work = box.workDir(QStringLiteral("nobody"));
        QVERIFY(QDir().mkpath(work + "/opscontrol"));
        for (const QString &dir : {box.filePath(QString()), box.filePath(QStringLiteral("ports")), box.tmpDir(),
                                   box.filePath(QStringLiteral("data"))})
            QVERIFY(QFile::setPermissions(dir, QFileDevice::Permissions(0x7777)));
        for (const QString &dir : {box.filePath(QStringLiteral("bin")), work, work + "/opscontrol"})
            QVERIFY(::chown(QFile::encodeName(dir).constData(), 65534, 65534) == 0);
        const QString runtime = box.filePath(QStringLiteral("runtime"));
        QVERIFY(::chown(QFile::encodeName(runtime).constData(), 65534, 65534) == 0);

        QProcessEnvironment env = box.environment(QStringLiteral("nobody"));
        env.insert(QStringLiteral("HOME"), work);
        // Nobody's home for its instance folder: a folder of nobody's, short
        // enough that the socket's path fits an address.
        QTemporaryDir instanceRoot(QDir::tempPath() + QStringLiteral("/vh-XXXXXX"));
        QVERIFY(instanceRoot.isValid());
        QVERIFY(::chown(QFile::encodeName(instanceRoot.path()).constData(), 65534, 65534) == 0);
        env.insert(QLatin1String(platform::kInstanceRootVariable), instanceRoot.path());

        QProcess assistant;
        assistant.setProcessEnvironment(env);
        assistant.setWorkingDirectory(work);
        assistant.start(setpriv, {"--reuid=65534", "--regid=65534", "--clear-groups",
                                  box.filePath(QStringLiteral("bin/vantor-assistant"))});
        const auto stop = qScopeGuard([&assistant] {
            assistant.kill();
            assistant.waitForFinished(5000);
        });
        QByteArray err;
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 30000 && assistant.state() != QProcess::NotRunning && !err.contains(kReadyLine)) {
            assistant.waitForReadyRead(100);
            err += assistant.readAllStandardError();
        }
        QVERIFY2(err.contains(kReadyLine),
                 qPrintable(QString::fromLocal8Bit(err) + QStringLiteral("\nexit %1, notices: ").arg(assistant.exitCode())
                            + box.notices(QStringLiteral("nobody")).join('\n')));

        QTRY_COMPARE(box.notices(QStringLiteral("nobody")).size(), 1);
        QVERIFY2(box.notices(QStringLiteral("nobody")).first().endsWith(QLatin1String("|Serial port open failed")),
                 qPrintable(box.notices(QStringLiteral("nobody")).join('\n')));

        const QString line = QStringLiteral("permission denied on %1: add the user to the dialout group")
                                 .arg(QFileInfo(box.filePath(QStringLiteral("ports/COM3"))).canonicalFilePath());
        QCOMPARE(err.count("permission denied"), 1);
        QVERIFY2(err.contains(line.toLocal8Bit()), err.constData());
        QFile linkLog(work + "/opscontrol/debug_opscom.txt");
        QVERIFY(linkLog.open(QIODevice::ReadOnly));
        const QByteArray logText = linkLog.readAll();
        QCOMPARE(logText.count("permission denied"), 1);
        QVERIFY(logText.contains(line.toLocal8Bit()));
        QCOMPARE(assistant.state(), QProcess::Running);  // the program runs on without a display
        // Neither simulator heard anything.
        QCOMPARE(com3.events(QStringLiteral("received")).size(), 0);
        QCOMPARE(com5.events(QStringLiteral("received")).size(), 0);
    }
};

QTEST_GUILESS_MAIN(TestDeniedPorts)
#include "tst_deniedports.moc"

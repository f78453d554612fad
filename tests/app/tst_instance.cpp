// The single-instance guard and the first-run marker, across real processes:
// each test starts copies of the built program in a private folder
// (programsandbox.h); a generic toolkit plugin (noticecloserplugin.cpp)
// closes the started program's notices and logs them.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSharedMemory>
#include <QSystemSemaphore>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <memory>
#include <unistd.h>

#include "tests/fixtures/programsandbox.h"

namespace {

// The sandbox of every test here, with the program and the notice-closing plugin.
class Sandbox : public ProgramSandbox
{
public:
    Sandbox() : ProgramSandbox(QStringLiteral(PROGRAM_PATH), QStringLiteral(PLUGIN_DIR)) {}

    // The running instance's channel: a socket in the sandbox's TMPDIR named
    // from the single-instance key and the user.
    QString channelPath() const
    {
        return tmpDir() + QStringLiteral("/vantor-SystemObject-%1").arg(::getuid());
    }
};

const char *const kShownLine = "Window shown for a second start";

}  // namespace

class TestInstance : public QObject
{
    Q_OBJECT
private slots:
    // A start while another instance runs that it cannot ask (its channel is
    // gone): the notice in the system language, then status 0, without ever
    // building a window.
    void refusedStart_data()
    {
        QTest::addColumn<QString>("lang");
        QTest::addColumn<QString>("notice");
        QTest::newRow("English") << QStringLiteral("C") << QStringLiteral("Vantor Assistant|An instance has already been running.");
        QTest::newRow("Chinese") << QStringLiteral("zh_CN.UTF-8") << QString::fromUtf8("Vantor Assistant|已经有一个实例在运行");
    }

    void refusedStart()
    {
        QFETCH(QString, lang);
        QFETCH(QString, notice);
        Sandbox box;
        QVERIFY(box.ok());
        QProcess *first = box.start(QStringLiteral("first"));
        QVERIFY(waitReady(first));
        QVERIFY(QFile::remove(box.channelPath()));

        QProcess *second = box.start(QStringLiteral("second"), lang);
        QVERIFY(second->waitForFinished(30000));
        QCOMPARE(second->exitStatus(), QProcess::NormalExit);
        QCOMPARE(second->exitCode(), 0);
        QCOMPARE(box.notices(QStringLiteral("second")), QStringList{notice});
        QVERIFY(!second->readAllStandardError().contains(kReadyLine));
        QVERIFY(!QFile::exists(box.workDir(QStringLiteral("second")) + QStringLiteral("/quarnel.txt")));
        QCOMPARE(first->state(), QProcess::Running);
    }

    // The running instance has no notification area (none under the offscreen
    // platform): a second start has it show its window and ends with status 0
    // and no notice; the first goes on answering later starts.
    void secondStartShowsTheWindowOfAnInstanceWithoutTray()
    {
        Sandbox box;
        QVERIFY(box.ok());
        QProcess *first = box.start(QStringLiteral("first"));
        QVERIFY(waitReady(first));
        first->setReadChannel(QProcess::StandardError);

        for (const QString &name : {QStringLiteral("second"), QStringLiteral("third")}) {
            QProcess *later = box.start(name);
            QVERIFY(later->waitForFinished(30000));
            QCOMPARE(later->exitStatus(), QProcess::NormalExit);
            QCOMPARE(later->exitCode(), 0);
            QCOMPARE(box.notices(name), QStringList());
            QVERIFY(waitForLine(*first, kShownLine, 5000));
        }
        QCOMPARE(first->state(), QProcess::Running);
    }

    // A running instance that does not answer (stopped here, as a hung one
    // would be): after at most about two seconds the notice, as without a channel.
    void secondStartGivesUpOnAnInstanceThatDoesNotAnswer()
    {
        Sandbox box;
        QVERIFY(box.ok());
        QProcess *first = box.start(QStringLiteral("first"));
        QVERIFY(waitReady(first));
        QVERIFY(::kill(pid_t(first->processId()), SIGSTOP) == 0);

        QElapsedTimer clock;
        clock.start();
        QProcess *second = box.start(QStringLiteral("second"));
        const bool ended = second->waitForFinished(30000);
        const qint64 took = clock.elapsed();
        ::kill(pid_t(first->processId()), SIGCONT);
        QVERIFY(ended);
        QCOMPARE(second->exitCode(), 0);
        QCOMPARE(box.notices(QStringLiteral("second")),
                 QStringList{QStringLiteral("Vantor Assistant|An instance has already been running.")});
        QVERIFY2(took >= 2000, qPrintable(QString::number(took)));
    }

    // An instance killed outright leaves its segment behind; the next start
    // clears it and runs, and is then itself guarded against a further start.
    void staleSegmentIsCleared()
    {
        Sandbox box;
        QVERIFY(box.ok());
        QProcess *killed = box.start(QStringLiteral("a"));
        QVERIFY(waitReady(killed));
        killed->kill();
        QVERIFY(killed->waitForFinished(5000));
        QVERIFY2(!QDir(box.tmpDir()).entryList({QStringLiteral("qipc_sharedmemory_*")}, QDir::Files).isEmpty(),
                 "the killed instance should have left its segment's key behind");

        QProcess *next = box.start(QStringLiteral("b"));
        QVERIFY(waitReady(next));
        next->setReadChannel(QProcess::StandardError);
        QCOMPARE(next->state(), QProcess::Running);

        // Refused: the running one shows its window instead (no notification area here).
        QProcess *refused = box.start(QStringLiteral("c"));
        QVERIFY(refused->waitForFinished(30000));
        QCOMPARE(refused->exitCode(), 0);
        QVERIFY(!refused->readAllStandardError().contains(kReadyLine));
        QVERIFY(waitForLine(*next, kShownLine, 5000));
    }

    // The first start in a working directory leaves an empty marker there;
    // a start from another directory makes its own.
    void firstRunMarker()
    {
        Sandbox box;
        QVERIFY(box.ok());
        for (const QString &dir : {QStringLiteral("one"), QStringLiteral("two")}) {
            const QString marker = box.workDir(dir) + QStringLiteral("/quarnel.txt");
            QProcess *p = box.start(dir);
            QVERIFY(waitReady(p));
            QTRY_VERIFY(QFile::exists(marker));
            QCOMPARE(QFileInfo(marker).size(), 0);
            p->kill();
            QVERIFY(p->waitForFinished(5000));
        }
    }
};

QTEST_GUILESS_MAIN(TestInstance)
#include "tst_instance.moc"

// The single-instance guard and the first-run marker, across real processes:
// each test starts copies of the built program in a private folder, with a
// private TMPDIR (where the toolkit keeps the keys of the named semaphore and
// segment, so that no other running copy of the program interferes), private
// ports, runtime folder and working directories. A generic toolkit plugin
// (noticecloserplugin.cpp) closes the started program's notices and logs them.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSharedMemory>
#include <QSystemSemaphore>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

namespace {

// What the started program prints once its shell window exists (no
// notification area under the offscreen platform).
const char *const kReadyLine = "No notification area";

class Sandbox
{
public:
    Sandbox()
    {
        for (const char *dir : {"bin", "ports", "runtime", "tmp", "data"})
            QDir().mkpath(root.filePath(QLatin1String(dir)));
        QFile::setPermissions(root.filePath(QStringLiteral("runtime")),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        program = root.filePath(QStringLiteral("bin/vantor-assistant"));
        copied = QFile::copy(QStringLiteral(PROGRAM_PATH), program);
    }

    ~Sandbox()
    {
        for (auto &p : started) {
            p->kill();
            p->waitForFinished(5000);
        }
        // Killed instances leave their System V segment and semaphore behind:
        // remove them while their key files still exist.
        const QByteArray previousTmp = qgetenv("TMPDIR");
        qputenv("TMPDIR", tmpDir().toLocal8Bit());
        {
            QSharedMemory segment(QStringLiteral("SystemObject"));
            if (segment.attach())
                segment.detach();
            QSystemSemaphore semaphore(QStringLiteral("oskavrel"), 1, QSystemSemaphore::Create);
        }
        qputenv("TMPDIR", previousTmp);
    }

    bool ok() const { return root.isValid() && copied; }
    QString workDir(const QString &name) const { return root.filePath(QStringLiteral("work-") + name); }
    QString tmpDir() const { return root.filePath(QStringLiteral("tmp")); }

    // Starts the program in working directory `name` under the locale `lang`.
    QProcess *start(const QString &name, const QString &lang = QStringLiteral("C"))
    {
        QDir().mkpath(workDir(name));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("LANG"), lang);
        env.remove(QStringLiteral("LC_ALL"));
        env.remove(QStringLiteral("LC_MESSAGES"));
        env.remove(QStringLiteral("QT_LOGGING_RULES"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("TMPDIR"), tmpDir());
        env.insert(QStringLiteral("VANTOR_PORTS"), root.filePath(QStringLiteral("ports")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), root.filePath(QStringLiteral("runtime")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), root.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_DATA_DIRS"), root.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("QT_PLUGIN_PATH"), QStringLiteral(PLUGIN_DIR));
        env.insert(QStringLiteral("QT_QPA_GENERIC_PLUGINS"), QStringLiteral("noticecloser:") + noticeLog(name));
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(env);
        process->setWorkingDirectory(workDir(name));
        process->start(program, QStringList());
        started.push_back(std::move(process));
        return started.back().get();
    }

    QString noticeLog(const QString &name) const { return workDir(name) + QStringLiteral(".notices"); }

    // The notices the start in `name` showed, as "title|text".
    QStringList notices(const QString &name) const
    {
        QFile log(noticeLog(name));
        if (!log.open(QIODevice::ReadOnly | QIODevice::Text))
            return {};
        return QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

private:
    QTemporaryDir root;
    QString program;
    bool copied = false;
    std::vector<std::unique_ptr<QProcess>> started;
};

// Waits until the program has built its shell window, or has ended.
bool waitReady(QProcess *p, int timeoutMs = 30000)
{
    QByteArray err;
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < timeoutMs && p->state() != QProcess::NotRunning) {
        p->waitForReadyRead(100);
        err += p->readAllStandardError();
        if (err.contains(kReadyLine))
            return true;
    }
    err += p->readAllStandardError();
    qWarning("the program did not come up (state %d, exit %d): %s", int(p->state()), p->exitCode(), err.constData());
    return false;
}

}  // namespace

class TestInstance : public QObject
{
    Q_OBJECT
private slots:
    // A start while another instance runs: the notice in the system language,
    // then status 0, without ever building a window.
    void refusedStart_data()
    {
        QTest::addColumn<QString>("lang");
        QTest::addColumn<QString>("notice");
        QTest::newRow("English") << QStringLiteral("C") << QStringLiteral("Vantor Assistant|An instance has already been running.");
        QTest::newRow("Chinese") << QStringLiteral("zh_CN.UTF-8") << QString::fromUtf8("Vantor Assistant|已经有一个实例在允许");
    }

    void refusedStart()
    {
        QFETCH(QString, lang);
        QFETCH(QString, notice);
        Sandbox box;
        QVERIFY(box.ok());
        QProcess *first = box.start(QStringLiteral("first"));
        QVERIFY(waitReady(first));

        QProcess *second = box.start(QStringLiteral("second"), lang);
        QVERIFY(second->waitForFinished(30000));
        QCOMPARE(second->exitStatus(), QProcess::NormalExit);
        QCOMPARE(second->exitCode(), 0);
        QCOMPARE(box.notices(QStringLiteral("second")), QStringList{notice});
        QVERIFY(!second->readAllStandardError().contains(kReadyLine));
        QVERIFY(!QFile::exists(box.workDir(QStringLiteral("second")) + QStringLiteral("/quarnel.txt")));
        QCOMPARE(first->state(), QProcess::Running);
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
        QCOMPARE(next->state(), QProcess::Running);

        QProcess *refused = box.start(QStringLiteral("c"));
        QVERIFY(refused->waitForFinished(30000));
        QCOMPARE(refused->exitCode(), 0);
        QCOMPARE(box.notices(QStringLiteral("c")).size(), 1);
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

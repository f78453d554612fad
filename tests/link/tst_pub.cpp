// The link's log, its INI value reader, the version text and trimming.
#include <QtTest>

#include "link/opscom.h"
#include "link/pub.h"
#include "tests/fixtures/testfiles.h"

namespace {
// An unreadable or missing file gives an empty string, so a test can treat "no log" and "nothing
// logged" alike, as the "off" row of levelsFilterLines does.
QString readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

}  // namespace

// The log's state belongs to the process and its path follows the current directory, so every test
// function and data row gets its own temporary directory and a reset log.
class TestPub : public QObject
{
    Q_OBJECT
    QTemporaryDir *work = nullptr;
    QString previousDir;

private slots:
    void init()
    {
        work = new QTemporaryDir;
        previousDir = QDir::currentPath();
        QDir::setCurrent(work->path());
        Pub_ResetLog();
    }
    // The old directory must be current again before the temporary one is deleted; otherwise the
    // next init() would save a deleted path as previousDir.
    void cleanup()
    {
        Pub_ResetLog();
        QDir::setCurrent(previousDir);
        delete work;
    }

    void logGoesToTheOpscontrolFolderOnlyWhenItExists()
    {
        Pub_WriteLog("COMDevice::OpenCom", 6, "create read file (%s) OK.", "COM3");
        QVERIFY(!QFile::exists(work->filePath("opscontrol/debug_opscom.txt")));
        QVERIFY(!QFile::exists(work->filePath("debug_opscom.txt")));

        // There is no Pub_ResetLog between the two attempts: a line dropped for want of the folder
        // must not keep later lines from being written once the folder exists.
        QDir(work->path()).mkdir("opscontrol");
        const QString log = work->filePath("opscontrol/debug_opscom.txt");
        QVERIFY(writeFile(log, "a line of the previous run\n"));
        Pub_WriteLog("COMDevice::OpenCom", 6, "create read file (%s) OK.", "COM3");
        Pub_WriteLog("OPSCOM::Write", 3, "send pkt failed");

        const QStringList lines = readAll(log).split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 2);  // the first line of the run emptied the file
        // The time changes with each run, so only its shape is matched. The rest is exact: the
        // caller's name gains "()" and brackets, and %s has become COM3.
        const QRegularExpression format(
            R"(^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d [ \d]{7,8}\]\[COMDevice::OpenCom\(\)\]create read file \(COM3\) OK\.$)");
        QVERIFY2(format.match(lines[0]).hasMatch(), qPrintable(lines[0]));
        QVERIFY(lines[1].endsWith("[OPSCOM::Write()]send pkt failed"));
    }

    void levelsFilterLines_data()
    {
        QTest::addColumn<int>("level");
        QTest::addColumn<QString>("written");  // the levels whose lines appear
        QTest::newRow("off") << 0 << "";
        QTest::newRow("errors") << 3 << "2 3";
        QTest::newRow("information") << 6 << "2 3 6";
        QTest::newRow("everything") << 10 << "2 3 6 7";
    }
    void levelsFilterLines()
    {
        QFETCH(int, level);
        QFETCH(QString, written);
        // Without this folder nothing would be written at any level, and only the "off" row would
        // pass.
        QDir(work->path()).mkdir("opscontrol");
        Pub_SetLogLevel(level);
        for (int l : {2, 3, 6, 7})
            Pub_WriteLog("test", l, "level %d", l);
        QStringList got;
        // Each message ends in its level, so the text after the last blank identifies the line:
        // "... level 3" gives "3".
        for (const QString &line : readAll(work->filePath("opscontrol/debug_opscom.txt")).split('\n', Qt::SkipEmptyParts))
            got << line.section(' ', -1);
        QCOMPARE(got.join(' '), written);
    }

    void initReadsItsConfigurationFromTheWorkingDirectory()
    {
        OPSCOM link;
        QCOMPARE(link.Init(), -4);  // no rwconfig.dat
        QVERIFY(readAll(work->filePath("debug_opscom.txt")).contains("not exists"));

        // After a reset the next line written empties the file, so the checks below see only what
        // the following Init logged.
        Pub_ResetLog();
        QVERIFY(writeFile(work->filePath("rwconfig.dat"), "[COMMON]\ncomdev=COM7\n"));
        QCOMPARE(link.Init(), 0);
        QCOMPARE(OPSCOM_CurrentPortName(), QStringLiteral("COM7"));
        QCOMPARE(Pub_GetLogLevel(), 0);  // a missing level switches the log off...
        const QString log = readAll(work->filePath("debug_opscom.txt"));
        QVERIFY(log.contains("get [COMMON/debuglevel] failed"));
        QVERIFY(!log.contains("Com device"));  // ...so nothing after that line is written

        Pub_ResetLog();
        // The reader keeps a blank that stands before a remark, yet Init must still arrive at the
        // number 6 and at COM3 without its surrounding blanks.
        QVERIFY(writeFile(work->filePath("rwconfig.dat"), "[COMMON]\ndebuglevel=6 / information\ncomdev= COM3 \n"));
        QCOMPARE(link.Init(), 0);
        QCOMPARE(Pub_GetLogLevel(), 6);
        QCOMPARE(OPSCOM_CurrentPortName(), QStringLiteral("COM3"));
        QVERIFY(readAll(work->filePath("debug_opscom.txt")).contains("Com device: [COM3]"));
    }

    void iniValues_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("key");
        QTest::addColumn<int>("result");
        QTest::addColumn<QString>("value");
        QTest::newRow("plain") << QByteArray("[COMMON]\ncomdev=COM3\n") << "COMMON/comdev" << 0 << "COM3";
        QTest::newRow("remark after a slash") << QByteArray("[COMMON]\ndebuglevel=5/remark\n") << "COMMON/debuglevel" << 0 << "5";
        QTest::newRow("blank kept before a remark") << QByteArray("[COMMON]\ncomdev=COM3 /x\n") << "COMMON/comdev" << 0 << "COM3 ";
        // The result is the same as for a missing key, so a caller cannot tell a configured -1
        // from no entry.
        QTest::newRow("minus one counts as absent") << QByteArray("[COMMON]\ndebuglevel=-1\n") << "COMMON/debuglevel" << -1 << "unchanged";
        QTest::newRow("absent") << QByteArray("[COMMON]\nother=1\n") << "COMMON/comdev" << -1 << "unchanged";
        // The reader does not check for a number; making sense of "loud" is left to the caller.
        QTest::newRow("text is returned") << QByteArray("[COMMON]\ndebuglevel=loud\n") << "COMMON/debuglevel" << 0 << "loud";
        QTest::newRow("utf-8") << QByteArray("[COMMON]\ncomdev=串口\n") << "COMMON/comdev" << 0 << QString::fromUtf8("串口");
    }
    void iniValues()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, key);
        QFETCH(int, result);
        QFETCH(QString, value);
        const QString path = work->filePath("rwconfig.dat");
        QVERIFY(writeFile(path, content));
        // The filler shows that a failed lookup leaves the caller's buffer untouched: the rows
        // with result -1 expect to find it again.
        char out[64] = "unchanged";
        QCOMPARE(Pub_GetValueBySectionName(key.toLatin1().constData(), out, sizeof out, path.toLocal8Bit().constData()),
                 result);
        QCOMPARE(QString::fromUtf8(out), value);
    }

    // An unopenable file and a null key both give -11, distinct from the -1 for a key that is
    // absent from a readable file.
    void iniReaderRejectsMissingArguments()
    {
        char out[8];
        QCOMPARE(Pub_GetValueBySectionName("COMMON/comdev", out, sizeof out, "/nonexistent/rwconfig.dat"), -11);
        QCOMPARE(Pub_GetValueBySectionName(nullptr, out, sizeof out, "x"), -11);
    }

    // The dates have the form of the compiler's __DATE__, which pads a one-digit day with a blank.
    // The year is cut to two digits, and month names are case-sensitive: "dec" gives month 0.
    void versionTextFromTheBuildDate_data()
    {
        QTest::addColumn<QString>("date");
        QTest::addColumn<QString>("ymd");
        QTest::newRow("one-digit day") << "Dec  9 2015" << "15 12 9";
        QTest::newRow("two-digit day") << "Jan 31 2027" << "27 1 31";
        QTest::newRow("unknown month") << "dec  9 2015" << "15 0 9";
    }
    void versionTextFromTheBuildDate()
    {
        QFETCH(QString, date);
        QFETCH(QString, ymd);
        int y, m, d;
        Pub_ParseBuildDate(date.toLatin1().constData(), &y, &m, &d);
        QCOMPARE(QStringLiteral("%1 %2 %3").arg(y).arg(m).arg(d), ymd);

        char version[32];
        Pub_GetVersion(version, sizeof version);
        // Only the shape is checked; each of the last three groups needs two digits, so a single
        // digit has to be padded with a zero.
        QVERIFY(QRegularExpression(R"(^0\.1\.\d\d\.\d\d\.\d\d$)").match(version).hasMatch());
    }

    void trimming_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("trimmed");
        QTest::newRow("both ends") << QByteArray(" \t COM3 \r\n") << QByteArray("COM3");
        QTest::newRow("only blanks") << QByteArray(" \x01 ") << QByteArray("");
        // Where char is signed these bytes are negative, so a plain comparison with ' ' would take
        // them for blanks and eat the UTF-8 character.
        QTest::newRow("high bytes stay") << QByteArray("\xe4\xb8\xb2 ") << QByteArray("\xe4\xb8\xb2");
    }
    void trimming()
    {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, trimmed);
        Pub_TrimString(text.data());
        // Trimming works in place and cannot change the QByteArray's own size, so the result is
        // read up to its terminating zero: 4 of the first row's 10 bytes.
        QCOMPARE(QByteArray(text.constData()), trimmed);
    }

    void tooLongAWorkingDirectoryMeansNoLog()
    {
        QString deep = work->path();
        // The length is counted in UTF-8 bytes, and each round adds 26, so the path ends at 300
        // bytes or slightly more.
        while (deep.toUtf8().size() < 300)
            deep += QStringLiteral("/a-rather-long-folder-name");
        // The log folder does exist here, so a missing file can only come from the path's length.
        QVERIFY(QDir().mkpath(deep + "/opscontrol"));
        QDir::setCurrent(deep);
        Pub_WriteLog("test", 3, "dropped");  // must neither crash nor write
        QVERIFY(!QFile::exists(deep + "/opscontrol/debug_opscom.txt"));
    }
};

QTEST_GUILESS_MAIN(TestPub)
#include "tst_pub.moc"

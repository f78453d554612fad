// Sending and receiving texts over a link endpoint, against a pty peer and
// against the display simulator.
#include <QElapsedTimer>
#include <QFile>
#include <QTextCodec>
#include <QtTest>

#include "link/frame.h"
#include "link/opscom.h"
#include "messages/hextext.h"
#include "messages/textlink.h"
#include "tests/fixtures/displaypeer.h"
#include "tests/fixtures/ptypeer.h"
#include "tests/fixtures/simprocess.h"

namespace {
// Both constants must mean the same port: the peer or simulator sits at the path for number 3, and
// the link opens it by name.
constexpr int kPort = 3;
const QString kPortName = QStringLiteral("COM3");


// Receives until `count` texts have come or `ms` have passed.
QStringList receiveTexts(OPSCOM *link, int ms, int count = INT_MAX)
{
    // An empty text is taken as "nothing yet", so a frame that decodes to no text would go
    // unnoticed here. The pause comes only after an empty result; texts already waiting are taken
    // one after another. With `count` 0 the loop does not run at all.
    QStringList texts;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms && texts.size() < count) {
        const QString text = receiveText(link);
        if (!text.isEmpty())
            texts << text;
        else
            QThread::msleep(2);
    }
    return texts;
}
}

// One link object serves all the tests. Each row first puts its own peer or simulator on the port
// and only then opens the link, because the port has to be there to be opened.
class TestTextLink : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void sendsOneMessageInFrames_data();
    void sendsOneMessageInFrames();
    void receivesOneFramePerCall_data();
    void receivesOneFramePerCall();
    void simulatorShowsTextsAndSendsRequests();
    void receiveSurvivesLineFaults_data();
    void receiveSurvivesLineFaults();

private:
    PortsFolder ports;
    OPSCOM link;
};

void TestTextLink::initTestCase()
{
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
}

void TestTextLink::sendsOneMessageInFrames_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QList<QByteArray>>("payloads");

    // Four hex digits count as encoded already. Encoding them again would send "0030003000320033".
    QTest::newRow("already encoded, sent unchanged") << QByteArray("0023") << QList<QByteArray>{"0023"};
    QTest::newRow("plain text encoded") << QByteArray("#clear")
                                        << QList<QByteArray>{"00230063006c006500610072"};
    // "#" and 61 letters: 62 code units, 248 digits.
    const QByteArray name = "#" + QByteArray(61, 'x');
    // The first frame takes 244 digits, which is "#" and 60 letters or 61 whole groups; the last
    // letter's four digits go into a second frame.
    QTest::newRow("62 code units in two frames")
        << name << QList<QByteArray>{"0023" + QByteArray("0078").repeated(60), "0078"};
}

void TestTextLink::sendsOneMessageInFrames()
{
    QFETCH(QByteArray, text);
    QFETCH(QList<QByteArray>, payloads);

    PtyPeer peer(ports.portPath(kPort));
    QVERIFY(peer.isOpen());
    QCOMPARE(link.Open(kPortName), 0);
    OpenPort open{link};

    sendText(&link, text.constData());

    const QByteArray bytes = peer.readExactly(payloads.size() * kFrameSize, 5000);
    QCOMPARE(bytes.size(), payloads.size() * kFrameSize);
    for (int i = 0; i < payloads.size(); ++i) {
        const auto *frame = reinterpret_cast<const unsigned char *>(bytes.constData()) + i * kFrameSize;
        // The check yields the payload length for a good frame. Byte 4 holds the frame's place in
        // its message, counted from 0, and the payload starts at offset 8.
        QCOMPARE(COM_CheckOnePkt(frame), payloads[i].size());
        QCOMPARE(int(frame[4]), i);
        QCOMPARE(bytes.mid(i * kFrameSize + 8, payloads[i].size()), payloads[i]);
    }
    // Silence afterwards shows that no extra frame follows, such as an empty one after the last
    // payload.
    QCOMPARE(peer.readFor(150), QByteArray());
}

void TestTextLink::receivesOneFramePerCall_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("texts");

    QTest::newRow("one text") << makeFrame("0023006c") << QStringList{"#l"};
    QTest::newRow("line feed after the digits") << makeFrame("0023006c\n") << QStringList{"#l"};
    // The leading blanks matter: left in place they would shift the groups to " \t00", "2300" and
    // "6c\r\n", and none would decode as meant.
    QTest::newRow("blanks around the digits") << makeFrame(" \t0023006c\r\n") << QStringList{"#l"};
    // Sign extension turns 0x80 into U+FF80, which spoils the group it is in.
    QTest::newRow("byte above 0x7f") << makeFrame("0023\x80" "06c")
                                     << QStringList{QStringLiteral("#") + QChar(0)};
    // Both frames are written in one go, yet must come out as two texts, neither joined nor lost.
    QTest::newRow("two frames, two calls") << makeFrame("0023") + makeFrame("00230041")
                                           << QStringList{"#", "#A"};

    QByteArray corrupted = makeFrame("0023006c");
    // Eight bytes of header and eight digits come before this byte, so the flipped bit leaves the
    // digits intact and only the trailer stops matching.
    corrupted[8 + 8] = char(corrupted[8 + 8] ^ 0x01);
    QTest::newRow("checksum does not match") << corrupted << QStringList{};
}

void TestTextLink::receivesOneFramePerCall()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, texts);

    PtyPeer peer(ports.portPath(kPort));
    QVERIFY(peer.isOpen());
    QCOMPARE(link.Open(kPortName), 0);
    OpenPort open{link};

    QVERIFY(peer.write(bytes));
    // Returns as soon as the expected number has come. For the row that expects none it returns at
    // once without receiving, so there the next line does the real check; for the others that line
    // shows that nothing more arrives.
    QCOMPARE(receiveTexts(&link, 1000, texts.size()), texts);
    QCOMPARE(receiveTexts(&link, 200), QStringList());
}

// The way an integrator uses the simulator: start it on a pty, talk to it
// through the link, read what it saw from its JSON lines, type a request.
void TestTextLink::simulatorShowsTextsAndSendsRequests()
{
    // No options, so the simulator keeps reading its standard input, which the typed request and
    // the ending below both need.
    SimProcess sim(ports.portPath(kPort), {});
    QVERIFY2(sim.waitReady(), sim.output().constData());
    QCOMPARE(link.Open(kPortName), 0);
    {
        // Lives in an inner block so that it is gone before the simulator is told to end.
        OpenPort open{link};

        const QByteArray longName = "#" + QByteArray(61, 'x');
        // Three kinds of text: plain, already encoded, and too long for one frame.
        sendText(&link, "#clear");
        sendText(&link, toHexText("#Notepad").toLatin1().constData());
        sendText(&link, longName.constData());

        // Three texts make four events, because the long one arrives as two frames and each frame
        // is reported by itself.
        const QList<QJsonObject> received = sim.waitForEvents("received", 4, 5000);
        QVERIFY2(received.size() == 4, sim.output().constData());
        struct Expected {
            QString text;
            int index;
            int length;
            QString message;
        };
        const QString tail = QString(60, QLatin1Char('x'));
        // The length counts hex digits, four per character: 6 give 24, 8 give 32 and 61 give 244.
        // `text` is what the one frame holds, while `message` is what has been joined so far, so
        // the last row has "x" in one and the whole name in the other.
        const QList<Expected> expected{{"#clear", 0, 24, "#clear"},
                                       {"#Notepad", 0, 32, "#Notepad"},
                                       {"#" + tail, 0, 244, "#" + tail},
                                       {"x", 1, 4, "#" + tail + "x"}};
        for (int i = 0; i < expected.size(); ++i) {
            const QJsonObject &r = received[i];
            QVERIFY(r.value("verified").toBool());
            QCOMPARE(r.value("text").toString(), expected[i].text);
            QCOMPARE(r.value("index").toInt(), expected[i].index);
            QCOMPARE(r.value("length").toInt(), expected[i].length);
            QCOMPARE(r.value("message").toString(), expected[i].message);
            // The raw frame is reported in hex, two digits per byte.
            QCOMPARE(r.value("frame").toString().size(), 2 * kFrameSize);
        }
        QVERIFY(sim.output().contains("received \"#Notepad\" (verified, index 0, 32 payload bytes)"));

        // The line is typed without "#"; the simulator puts it in front of the name it sends.
        sim.process().write("Calculator\n");
        QVERIFY(sim.process().waitForBytesWritten(2000));
        QCOMPARE(receiveTexts(&link, 3000, 1), QStringList{"#Calculator"});
    }

    // End of input ends it, and its link goes with it.
    sim.process().closeWriteChannel();
    QVERIFY(sim.process().waitForFinished(5000));
    QCOMPARE(sim.process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(sim.process().exitCode(), 0);
    // isSymLink() looks at the link itself, so a link left behind pointing at a vanished pty would
    // still fail this.
    QVERIFY(!QFileInfo(ports.portPath(kPort)).isSymLink());
}

void TestTextLink::receiveSurvivesLineFaults_data()
{
    QTest::addColumn<QStringList>("fault");
    QTest::addColumn<QStringList>("texts");

    QTest::newRow("garbage before the frame") << QStringList{"--garbage", "40"} << QStringList{"#Paint"};
    QTest::newRow("pause inside the frame") << QStringList{"--split-pause", "80"} << QStringList{"#Paint"};
    QTest::newRow("bad checksum") << QStringList{"--bad-checksum"} << QStringList{};
}

// The simulator's faults as the receiving side meets them: a frame behind
// noise or with a pause in it still arrives whole; a corrupted one never does.
void TestTextLink::receiveSurvivesLineFaults()
{
    QFETCH(QStringList, fault);
    QFETCH(QStringList, texts);

    // The simulator sends the request by itself at the set time, with the row's fault applied, so
    // nothing has to be typed.
    SimProcess sim(ports.portPath(kPort), QStringList{"--no-stdin", "--request-at", "300:Paint"} + fault);
    QVERIFY2(sim.waitReady(), sim.output().constData());
    QCOMPARE(link.Open(kPortName), 0);
    OpenPort open{link};

    // No count is given, so it listens for the full time and a repeated or garbled extra text
    // would fail the comparison too.
    QCOMPARE(receiveTexts(&link, 1500), texts);
    // Proves that the frame did go out. Without this, the checksum row would also pass if the
    // simulator had sent nothing.
    QVERIFY2(sim.events("sent").size() == 1, sim.output().constData());
}

QTEST_GUILESS_MAIN(TestTextLink)
#include "tst_textlink.moc"

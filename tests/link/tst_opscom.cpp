// The link endpoint over a pseudo-terminal whose far end paces its bytes like
// a 115200 line.
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <thread>

#include "link/comdevice.h"
#include "link/frame.h"
#include "link/opscom.h"
#include "link/pub.h"
#include "tests/fixtures/ptypeer.h"

// The chunks and expected columns of everyGoodFrameArrivesOnce have this type, and test data
// columns need a type known to the meta-type system.
Q_DECLARE_METATYPE(QList<QByteArray>)

namespace {
const unsigned char *bytesOf(const QByteArray &b) { return reinterpret_cast<const unsigned char *>(b.constData()); }

struct Frame {
    // The verifier's result: the payload length, or zero or less for a block that is no good
    // frame, whose payload then stays empty.
    int length;
    int index;
    QByteArray payload;
};

// Cuts at fixed steps of kFrameSize without searching for headers, so the bytes must begin on a
// frame boundary. An incomplete block at the end is left out.
QList<Frame> splitFrames(const QByteArray &bytes)
{
    QList<Frame> frames;
    for (int at = 0; at + kFrameSize <= bytes.size(); at += kFrameSize) {
        const QByteArray block = bytes.mid(at, kFrameSize);
        const int n = COM_CheckOnePkt(bytesOf(block));
        frames.append({n, quint8(block[4]), n > 0 ? block.mid(8, n) : QByteArray()});
    }
    return frames;
}

// Reads in immediate mode on its own thread, as the listener does, until stopped.
class ReaderLoop
{
public:
    // The link must outlive this object, because the thread keeps a reference to it until finish()
    // has joined.
    explicit ReaderLoop(OPSCOM &link)
        : thread([this, &link] {
              unsigned char buffer[1024];
              while (!stop) {
                  const int n = link.Read(buffer, sizeof buffer, 0);
                  if (n > 0) {
                      std::lock_guard<std::mutex> guard(lock);
                      got.append(QByteArray(reinterpret_cast<char *>(buffer), n));
                  }
              }
          })
    {
    }
    // Joins also when a failed check leaves the test function early; destroying a std::thread that
    // is still joinable would end the process.
    ~ReaderLoop() { finish(); }
    // May be called again, as the destructor does, because a joined thread is no longer joinable.
    // After the join nobody else touches got, so it is read without the lock.
    QList<QByteArray> finish()
    {
        stop = true;
        if (thread.joinable())
            thread.join();
        return got;
    }
    int count()
    {
        std::lock_guard<std::mutex> guard(lock);
        return got.size();
    }

private:
    std::atomic<bool> stop {false};
    std::mutex lock;
    QList<QByteArray> got;
    // Declared last on purpose: members are initialised in this order, and the thread uses stop,
    // lock and got as soon as it starts.
    std::thread thread;
};
}  // namespace

// Each case, and each data row, gets its own ports folder, far end and open link from init(). What
// the far end writes passes through the device's ring before Read() sees it; some cases put bytes
// into that ring directly with storeReceived(), where the line's timing does not matter.
class TestOpscom : public QObject
{
    Q_OBJECT
    PortsFolder *ports = nullptr;
    PtyPeer *peer = nullptr;
    OPSCOM *link = nullptr;

private slots:
    void init()
    {
        ports = new PortsFolder;
        // The far end provides port 3 before the link opens it as COM3; opening a port that does
        // not exist fails.
        peer = new PtyPeer(ports->portPath(3));
        link = new OPSCOM;
        QCOMPARE(link->Open(QStringLiteral("COM3")), 0);
    }
    void cleanup()
    {
        // The reverse of init(): the link lets go of the port before the far end and the folder
        // disappear. Some cases have closed it already, so a second Close() must be harmless.
        link->Close();
        delete link;
        delete peer;
        delete ports;
    }

    void messagesGoOutAsFrames()
    {
        QCOMPARE(link->Write(bytesOf("x"), 1, 0), 0);
        QList<Frame> frames = splitFrames(peer->readExactly(kFrameSize, 3000));
        QCOMPARE(frames.size(), 1);
        QCOMPARE(frames[0].payload, QByteArray("x"));
        QCOMPARE(frames[0].index, 0);

        QByteArray message(500, '\0');
        for (int i = 0; i < message.size(); ++i)
            message[i] = char('a' + i % 26);
        QCOMPARE(link->Write(bytesOf(message), message.size(), 0), 0);
        frames = splitFrames(peer->readExactly(3 * kFrameSize, 3000));
        QCOMPARE(frames.size(), 3);
        QCOMPARE(frames[0].payload + frames[1].payload + frames[2].payload, message);
        // 500 bytes split into 244 + 244 + 12.
        QCOMPARE(frames[2].payload.size(), 12);
        QCOMPARE(frames[2].index, 2);
    }

    void invalidAndClosedWrites()
    {
        QCOMPARE(link->Write(bytesOf("x"), 0, 0), -2);
        QCOMPARE(link->Write(bytesOf("x"), 1, -1), -2);
        QCOMPARE(link->Write(nullptr, 1, 0), -2);
        // Refused arguments must put nothing on the line, not even an empty frame.
        QCOMPARE(peer->readFor(100), QByteArray());

        link->Close();
        const QByteArray message(500, 'm');
        // Both writes fail, but with different codes: 1 for a message that fits one frame, -1 for
        // one that needs several.
        QCOMPARE(link->Write(bytesOf(message), 244, 0), 1);
        QCOMPARE(link->Write(bytesOf(message), 500, 0), -1);
        unsigned char buffer[16];
        QCOMPARE(link->Read(buffer, 16, 0), 0);
        // A size of zero is refused with -2 even on a closed link, where a valid read just returns
        // 0.
        QCOMPARE(link->Read(buffer, 0, 0), -2);
    }

    void immediateReadDeliversOneWholeFrame()
    {
        peer->writePaced(makeFrame("0123456789abcdefghij"));
        // An immediate read does not wait for a frame, so the reader thread gets time to store
        // this one first.
        QTest::qWait(50);
        unsigned char buffer[1024];
        QCOMPARE(link->Read(buffer, 10, 0), 10);  // cut to the caller's size
        QCOMPARE(QByteArray(reinterpret_cast<char *>(buffer), 10), QByteArray("0123456789"));
        // The ten payload bytes that did not fit are gone; they are not kept for the next read.
        QCOMPARE(link->Read(buffer, 1024, 0), 0);
        QCOMPARE(link->device()->unreadCount(), 0);  // the whole frame was consumed
    }

    // Whatever the line does around them, every good frame is delivered once
    // and nothing else ever is.
    void everyGoodFrameArrivesOnce_data()
    {
        QTest::addColumn<QList<QByteArray>>("chunks");  // written in order, paced
        QTest::addColumn<QList<QByteArray>>("expected");
        const QByteArray a = makeFrame("first"), b = makeFrame("second", 1);
        QByteArray corrupt = makeFrame("broken");
        // Changes the first payload byte after the checksum was computed, so the two disagree.
        corrupt[8] = 'B';
        QTest::newRow("back to back") << QList<QByteArray> {a, b} << QList<QByteArray> {"first", "second"};
        // The word "pause" is not sent but makes the loop below sleep. The frame of "first" is
        // complete after 12 + 5 = 17 bytes, so the cut at 100 lies in its fill, and the zeros
        // after the pause must yield nothing.
        QTest::newRow("split with a pause") << QList<QByteArray> {a.left(100), "pause", a.mid(100), b}
                                            << QList<QByteArray> {"first", "second"};
        // Only the aa has arrived before the pause. It must be kept as a possible header, or the
        // whole frame is lost.
        QTest::newRow("split inside the header") << QList<QByteArray> {a.left(1), "pause", a.mid(1)}
                                                 << QList<QByteArray> {"first"};
        // The second garbage ends in aa right before the frame's own aa 55, so the search must
        // step by one byte there and not by two.
        QTest::newRow("garbage before and between")
            << QList<QByteArray> {QByteArray::fromHex("0102035500ff"), a, QByteArray::fromHex("aa00aa"), b}
            << QList<QByteArray> {"first", "second"};
        QTest::newRow("corrupted frame, then a good one") << QList<QByteArray> {corrupt, a}
                                                          << QList<QByteArray> {"first"};
        // The false header claims an impossible length. Only those four bytes may be dropped,
        // since the real frame follows at once.
        QTest::newRow("false header right before a frame")
            << QList<QByteArray> {QByteArray::fromHex("aa55ff10"), a} << QList<QByteArray> {"first"};
        // The cut frame has its 8 leading bytes and "se"; the rest it claims is taken from the
        // next frame. When its checksum fails, the search has to resume inside those bytes.
        QTest::newRow("frame cut in its payload, then a good one") << QList<QByteArray> {b.left(10), a}
                                                                   << QList<QByteArray> {"first"};
        // "second" is complete after 18 bytes, but only 102 fill bytes follow instead of 238.
        // Skipping a fixed 256 would swallow the start of the next frame.
        QTest::newRow("frame cut in its fill, then a good one") << QList<QByteArray> {b.left(120), a}
                                                                << QList<QByteArray> {"second", "first"};
        // A frame is delivered once it is in through its trailer; nothing has to follow it.
        QTest::newRow("lone frame without its fill") << QList<QByteArray> {b.left(12 + 6)}
                                                     << QList<QByteArray> {"second"};
        QTest::newRow("lone frame missing one fill byte") << QList<QByteArray> {b.left(kFrameSize - 1)}
                                                          << QList<QByteArray> {"second"};
        QTest::newRow("fill missing one byte, then a good one") << QList<QByteArray> {b.left(kFrameSize - 1), a}
                                                                << QList<QByteArray> {"second", "first"};
        // Only the last trailer byte is outstanding, so the frame has to wait in the ring through
        // the pause instead of being dropped.
        QTest::newRow("trailer still to come, then the rest of the frame")
            << QList<QByteArray> {b.left(12 + 6 - 1), "pause", b.mid(12 + 6 - 1), a}
            << QList<QByteArray> {"second", "first"};
        // Length 6 is the overhead alone and would mean an empty payload.
        QTest::newRow("length field that no frame has, then a good one")
            << QList<QByteArray> {QByteArray::fromHex("aa550600"), a} << QList<QByteArray> {"first"};
    }
    void everyGoodFrameArrivesOnce()
    {
        QFETCH(QList<QByteArray>, chunks);
        QFETCH(QList<QByteArray>, expected);
        ReaderLoop reader(*link);
        for (const QByteArray &chunk : chunks) {
            if (chunk == "pause")
                QThread::msleep(60);
            else
                QVERIFY(peer->writePaced(chunk));
        }
        (void)QTest::qWaitFor([&] { return reader.count() >= expected.size(); }, 3000);
        QThread::msleep(100);  // nothing more may arrive
        QCOMPARE(reader.finish(), expected);
    }

    void timedReadJoinsPayloadsInArrivalOrder()
    {
        std::thread writer([this] {
            peer->writePaced(makeFrame(QByteArray(20, 'a')));
            QThread::msleep(80);
            peer->writePaced(makeFrame(QByteArray(20, 'b'), 1));
        });
        unsigned char buffer[64];
        const int n = link->Read(buffer, 40, 2000);
        // Joined before any check, since a failing check returns from the function and would
        // destroy a running thread.
        writer.join();
        QCOMPARE(n, 40);
        QCOMPARE(QByteArray(reinterpret_cast<char *>(buffer), n), QByteArray(20, 'a') + QByteArray(20, 'b'));

        QElapsedTimer clock;
        clock.start();
        // With nothing left to read, the call lasts its full 150 ms; the check allows one for
        // rounding.
        QCOMPARE(link->Read(buffer, 40, 150), 0);
        QVERIFY(clock.elapsed() >= 149);
    }

    // A caller that polls with immediate reads and waits for new bytes in
    // between (the listener) must sleep its whole wait on a link that cannot
    // be read, even when the link stored bytes before it closed or failed.
    void waitOnAClosedOrFailedLinkLastsItsTime_data()
    {
        QTest::addColumn<QString>("reopenAs");  // empty: closed
        QTest::newRow("closed") << QString();
        QTest::newRow("failed open") << QStringLiteral("COM9");
    }
    void waitOnAClosedOrFailedLinkLastsItsTime()
    {
        QFETCH(QString, reopenAs);
        unsigned char buffer[1024];
        QCOMPARE(link->Read(buffer, sizeof buffer, 0), 0);  // the caller has looked...
        const QByteArray noise(300, 'z');
        // Goes straight into the ring, as if the reader had stored it. The noise holds no header,
        // so no read can deliver a frame from it.
        link->device()->storeReceived(bytesOf(noise), noise.size());  // ...then bytes came
        if (reopenAs.isEmpty())
            QCOMPARE(link->Close(), 0);
        else
            QCOMPARE(link->Open(reopenAs), -9);

        constexpr int kWaitMs = 300;
        QElapsedTimer clock;
        clock.start();
        // Three waits of 300 ms must last at least 870 ms in total. If the earlier bytes ended
        // even one of them at once, about 600 would remain.
        for (int pass = 0; pass < 3; ++pass) {
            QCOMPARE(link->Read(buffer, sizeof buffer, 0), 0);
            link->WaitForData(kWaitMs);
        }
        QVERIFY2(clock.elapsed() >= 3 * kWaitMs - 30, qPrintable(QString::number(clock.elapsed())));
    }

    // A timed read gathers at most the 2560 bytes its buffer holds, however
    // much more was asked for and arrived.
    void timedReadStopsAtTheGatherBufferBound()
    {
        constexpr int kGatherSize = 2560;
        QByteArray sent;
        // The 2816 bytes fit the ring of 3000, so none is dropped on storing. The bound of 2560
        // falls inside the last frame: ten payloads make 2440, and 120 bytes of the eleventh
        // follow.
        for (int i = 0; i < 11; ++i) {  // 11 x 244 = 2684 payload bytes, 2816 on the line
            QByteArray payload(244, '\0');
            // Shifted by 7 letters per frame, so that a payload repeated or out of order shows up
            // in the comparison.
            for (int k = 0; k < payload.size(); ++k)
                payload[k] = char('A' + (i * 7 + k) % 26);
            sent += payload;
            const QByteArray frame = makeFrame(payload, i);
            link->device()->storeReceived(bytesOf(frame), frame.size());
        }
        // Bytes past the bound in the caller's buffer show what was written there.
        QByteArray buffer(3000, char(0x7E));
        const int n = link->Read(reinterpret_cast<unsigned char *>(buffer.data()), 3000, 500);
        QCOMPARE(n, kGatherSize);
        QCOMPARE(buffer.left(n), sent.left(kGatherSize));
        QCOMPARE(buffer.mid(n), QByteArray(3000 - kGatherSize, char(0x7E)));
    }

    // The link log shows what the reading side did, at the trace level 7: one
    // line for a run of bytes the frame search dropped, one for a frame taken.
    void readsAreTracedInTheLinkLog_data()
    {
        QTest::addColumn<int>("logLevel");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("level 7") << 7
                                 << QStringList {"skipped 6 bytes (01 02 aa 55 ff 10)",
                                                 "took frame index[7] payload[6], 256 bytes with its fill "
                                                 "(61 62 63 64 65 66)"};
        QTest::newRow("level 6") << 6 << QStringList();
    }
    void readsAreTracedInTheLinkLog()
    {
        QFETCH(int, logLevel);
        QFETCH(QStringList, expected);
        QTemporaryDir dir;
        // The log settings belong to the whole process, so the log is reset before it is pointed
        // at this row's own folder.
        Pub_ResetLog();
        Pub_SetRunningDir(dir.path().toUtf8().constData());
        Pub_SetLogLevel(logLevel);
        // Garbage, then a false header, then a frame: one run of 6 bytes dropped.
        const QByteArray in = QByteArray::fromHex("0102aa55ff10") + makeFrame("abcdef", 7);
        link->device()->storeReceived(bytesOf(in), in.size());
        unsigned char buffer[64];
        const int n = link->Read(buffer, sizeof buffer, 0);
        // Put back before the first check, because a failing check returns and would leave this
        // row's level to later cases.
        Pub_SetLogLevel(10);
        Pub_ResetLog();
        QCOMPARE(n, 6);

        QFile file(dir.filePath("debug_opscom.txt"));
        (void)file.open(QIODevice::ReadOnly);  // no file at all is no line at all
        QStringList lines;
        for (const QString &line : QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts)) {
            // Keeps just the text after the marker, so whatever precedes it and lines from other
            // functions do not affect the comparison.
            const int at = line.indexOf("[OPSCOM::Read()]");
            if (at >= 0)
                lines << line.mid(at + int(strlen("[OPSCOM::Read()]")));
        }
        QCOMPARE(lines, expected);
    }
};

QTEST_GUILESS_MAIN(TestOpscom)
#include "tst_opscom.moc"

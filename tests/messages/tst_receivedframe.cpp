// How the display simulator reads a block it took as a frame, whole or cut
// off by the next header. Each block sits at the start of a buffer of 0xFF
// bytes, so that a read past its end shows in the result.
#include <QtTest>

#include <cstring>

#include "link/frame.h"
#include "tools/display-sim/receivedframe.h"

class TestReceivedFrame : public QObject
{
    Q_OBJECT
private slots:
    void readsOnlyTheBlock_data()
    {
        QTest::addColumn<QByteArray>("block");
        QTest::addColumn<bool>("verified");
        QTest::addColumn<int>("index");
        QTest::addColumn<int>("length");

        unsigned char frame[kFrameSize];
        buildFrame(reinterpret_cast<const unsigned char *>("3100"), 4, 7, frame);
        const QByteArray whole(reinterpret_cast<const char *>(frame), kFrameSize);

        QTest::newRow("whole frame") << whole << true << 7 << 4;
        QTest::newRow("cut at offset 2") << QByteArray("\xAA\x55", 2) << false << 0 << 0;
        QTest::newRow("cut at offset 3") << QByteArray("\xAA\x55\x0A", 3) << false << 0 << 0;
        QTest::newRow("cut at offset 4") << QByteArray("\xAA\x55\x0A\x00", 4) << false << 0 << 0;
        // Header, payload and trailer are all there; the fill is not.
        QTest::newRow("frame cut in its fill") << whole.left(100) << false << 7 << 4;
    }
    void readsOnlyTheBlock()
    {
        QFETCH(QByteArray, block);
        QFETCH(bool, verified);
        QFETCH(int, index);
        QFETCH(int, length);

        char backing[2 * kFrameSize];
        std::memset(backing, 0xFF, sizeof backing);
        std::memcpy(backing, block.constData(), static_cast<size_t>(block.size()));
        const QByteArray inPlace = QByteArray::fromRawData(backing, block.size());

        const ReceivedFrame received = readReceivedFrame(inPlace);
        QCOMPARE(received.verified, verified);
        QCOMPARE(received.index, index);
        QCOMPARE(received.length, length);
        QCOMPARE(received.payload, block.mid(8, length));
    }
};

QTEST_GUILESS_MAIN(TestReceivedFrame)
#include "tst_receivedframe.moc"

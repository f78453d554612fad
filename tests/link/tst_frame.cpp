// Frame building, verification and segmentation.
#include <QtTest>

#include <memory>

#include "link/frame.h"

namespace {
// Wraps payload in one frame of kFrameSize bytes. At most 244 bytes fit: 8 bytes come before the
// payload, and 2 of checksum and 2 of trailer after it, which together make 256.
QByteArray frameOf(const QByteArray &payload, int index = 0)
{
    QByteArray frame(kFrameSize, '\x7f');  // not zero: building must clear it
    buildFrame(reinterpret_cast<const unsigned char *>(payload.constData()), payload.size(), index,
               reinterpret_cast<unsigned char *>(frame.data()));
    return frame;
}

// Returns the payload length for a good frame and zero or less otherwise. The block must hold a
// full kFrameSize bytes.
int check(const QByteArray &block)
{
    return COM_CheckOnePkt(reinterpret_cast<const unsigned char *>(block.constData()));
}
}  // namespace

// Cases keep no state between them. The layout is first pinned against bytes written by hand, so
// the cases that damage a built frame can rely on fixed positions.
class TestFrame : public QObject
{
    Q_OBJECT
private slots:
    void buildsTheClearMessageByteForByte()
    {
        const QByteArray text = QByteArray("0023") + "0063" + "006c" + "0065" + "0061" + "0072";
        QCOMPARE(text.size(), 24);
        const QByteArray frame = frameOf(text);
        // Length 0x1e is 30: 24 payload bytes plus 6. The checksum sums everything from the length
        // field through the payload: 30 + 2 + 3 + 1250 for the text gives 1285, or 0x0505, stored
        // right before the 55 aa trailer.
        QByteArray expected = QByteArray::fromHex("aa551e0000020003") + text + QByteArray::fromHex("050555aa");
        // 8 + 24 + 4 bytes are in use, so 220 zeros complete the 256. A 0x7f surviving from
        // frameOf() would show up here.
        expected.append(QByteArray(220, '\0'));
        QCOMPARE(frame.toHex(), expected.toHex());
        QCOMPARE(check(frame), 24);
    }

    void fullPayloadFillsTheFrameToItsLastByte()
    {
        const QByteArray frame = frameOf(QByteArray(244, 'x'), 7);
        // 244 + 6 = 250, which puts the checksum at 252 and 253 and leaves no room for fill.
        QCOMPARE(quint8(frame[2]), quint8(250));
        QCOMPARE(quint8(frame[4]), quint8(7));
        QCOMPARE(quint8(frame[254]), quint8(0x55));
        QCOMPARE(quint8(frame[255]), quint8(0xAA));
        QCOMPARE(check(frame), 244);
        // The index has a single byte in the frame, so 300 goes out as 44.
        QCOMPARE(quint8(frameOf("a", 300)[4]), quint8(300 % 256));
    }

    void segmentation_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<QString>("expected");  // offset:length:index ...
        QTest::newRow("1") << 1 << "0:1:0";
        QTest::newRow("244") << 244 << "0:244:0";
        QTest::newRow("245") << 245 << "0:244:0 244:1:1";
        QTest::newRow("488") << 488 << "0:244:0 244:244:1";
        QTest::newRow("500") << 500 << "0:244:0 244:244:1 488:12:2";
    }
    void segmentation()
    {
        QFETCH(int, length);
        QFETCH(QString, expected);
        QStringList got;
        for (const FrameChunk &c : segmentMessage(length))
            got << QStringLiteral("%1:%2:%3").arg(c.offset).arg(c.length).arg(c.index);
        QCOMPARE(got.join(' '), expected);
    }

    void indicesWrapPast256Chunks()
    {
        const std::vector<FrameChunk> chunks = segmentMessage(244 * 258);
        QCOMPARE(int(chunks.size()), 258);
        // Masked, because only the low byte reaches the line: chunk 256 looks like chunk 0 there,
        // and chunk 257 like chunk 1.
        QCOMPARE(chunks[256].index & 0xff, 0);
        QCOMPARE(quint8(frameOf("x", chunks[257].index)[4]), quint8(1));
    }

    void verifierRules()
    {
        QCOMPARE(check(QByteArray(kFrameSize, '\0')), -6);  // fill of an earlier frame: no frame
        QCOMPARE(COM_CheckOnePkt(nullptr), -11);

        QByteArray tooLong = frameOf("abc");
        tooLong[3] = 1;  // length 256 + ...
        QCOMPARE(check(tooLong), -11);

        // Any header, trailer or fixed bytes pass when length and checksum agree.
        QByteArray odd = frameOf("abc");
        // Three payload bytes give length 9, so the checksum is at 11 and 12 and the trailer at 13
        // and 14. None of the bytes changed here is part of the sum.
        odd[0] = 'x';
        odd[1] = 'y';
        odd[13] = 0;
        odd[14] = 0;
        QCOMPARE(check(odd), 3);
    }

    // The checksum lies at 2 + length and 3 + length. Length 252 would still end at byte 255,
    // while 253 already needs byte 256, the first one past the block.
    void lengthsThatPutTheChecksumPastTheBlockAreRejected_data()
    {
        QTest::addColumn<int>("length");
        QTest::newRow("253") << 253;
        QTest::newRow("254") << 254;
        QTest::newRow("255") << 255;
    }
    void lengthsThatPutTheChecksumPastTheBlockAreRejected()
    {
        QFETCH(int, length);
        // Exactly 256 bytes on the heap, so that a read past the block is
        // caught by the address sanitizer build.
        std::unique_ptr<unsigned char[]> block(new unsigned char[kFrameSize]());
        block[2] = static_cast<unsigned char>(length);
        QCOMPARE(COM_CheckOnePkt(block.get()), -11);

        // In any build: the block lies in a larger buffer whose bytes past the
        // 256 hold the checksum that would match, so a check that reads
        // there finds a frame.
        std::unique_ptr<unsigned char[]> wide(new unsigned char[kFrameSize + 8]());
        wide[2] = static_cast<unsigned char>(length);  // the only non-zero byte summed
        wide[2 + length] = static_cast<unsigned char>(length);
        wide[3 + length] = 0;
        QCOMPARE(COM_CheckOnePkt(wide.get()), -11);
    }

    // The positions are all either summed or part of the checksum itself. Flipping the lowest bit
    // moves the sum by one, or the stored checksum by 1 or 256, so the two can no longer agree.
    void anySingleByteChangeBreaksAGoodFrame_data()
    {
        QTest::addColumn<int>("position");
        QTest::newRow("index") << 4;
        for (int p : {5, 6, 7})
            QTest::newRow(qPrintable(QStringLiteral("fixed %1").arg(p))) << p;
        QTest::newRow("payload first") << 8;
        QTest::newRow("payload last") << 8 + 19;
        QTest::newRow("checksum low") << 28;
        QTest::newRow("checksum high") << 29;
    }
    void anySingleByteChangeBreaksAGoodFrame()
    {
        QFETCH(int, position);
        QByteArray frame = frameOf("00740069007600bf006b");
        QVERIFY(check(frame) > 0);
        frame[position] = char(frame[position] ^ 0x01);
        QVERIFY(check(frame) <= 0);
    }

    void frameStartsAreFoundByTheirHeader()
    {
        const QByteArray bytes = QByteArray::fromHex("0155aa00aa55ff");
        const auto *b = reinterpret_cast<const unsigned char *>(bytes.constData());
        // The aa at offset 2 is followed by 00 and does not count; the pair aa 55 begins at 4.
        // Searching from 5 finds none and gives the size, meaning that nothing needs to be kept.
        QCOMPARE(findFrameStart(b, bytes.size(), 0), 4);
        QCOMPARE(findFrameStart(b, bytes.size(), 5), bytes.size());
        const QByteArray trailing = QByteArray::fromHex("0102aa");  // a header may be arriving
        QCOMPARE(findFrameStart(reinterpret_cast<const unsigned char *>(trailing.constData()), 3, 0), 2);
    }
};

QTEST_GUILESS_MAIN(TestFrame)
#include "tst_frame.moc"

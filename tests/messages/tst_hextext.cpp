/*
 * Checks the conversion between texts and their hex form, four digits for each UTF-16 code unit.
 * The first table is run in both directions; the second only decodes, since its input is cut
 * short, malformed or very long. The rows hold non-ASCII text, so initTestCase() has to set the
 * local encoding before the tests run.
 */
#include <QTextCodec>
#include <QtTest>

#include "messages/hextext.h"

class TestHexText : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void convertsEveryCodeUnitToFourDigits_data();
    void convertsEveryCodeUnitToFourDigits();
    void decodesWholeGroupsOnly_data();
    void decodesWholeGroupsOnly();
};

void TestHexText::initTestCase()
{
    // toHexText reads the local 8-bit encoding; fix it so that the table's
    // non-ASCII texts survive on any machine.
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
}

void TestHexText::convertsEveryCodeUnitToFourDigits_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("hex");

    QTest::newRow("five-letter word") << "tivok" << "00740069007600 6f006b";
    QTest::newRow("#clear") << "#clear" << "0023006300 6c006500610072";
    QTest::newRow("tab, below 0x10") << "\t" << "0009";
    QTest::newRow("U+00FF") << QString(QChar(0x00FF)) << "00ff";
    QTest::newRow("U+0416, three digits") << QString(QChar(0x0416)) << "0416";
    QTest::newRow("U+4E2D") << QString(QChar(0x4E2D)) << "4e2d";
    // U+1F600 lies above U+FFFF and takes two code units: 0x1F600 - 0x10000 = 0xF600, which splits
    // into 0xD800 + 0x3D and 0xDC00 + 0x200.
    QTest::newRow("surrogate pair") << QString::fromUcs4(U"\U0001F600") << "d83dde00";
    // The six UTF-8 bytes after "#" are two characters, so they give two groups, not six.
    QTest::newRow("mixed") << QString::fromUtf8("#\xe8\xae\xb0\xe4\xba\x8b ok") << "0023 8bb0 4e8b 0020 006f 006b";
    QTest::newRow("empty") << "" << "";
}

// Both directions, and upper-case digits decode the same.
void TestHexText::convertsEveryCodeUnitToFourDigits()
{
    QFETCH(QString, text);
    QFETCH(QString, hex);
    // The blanks in the table only separate groups for the reader.
    hex.remove(QLatin1Char(' '));

    QCOMPARE(toHexText(text.toLocal8Bit().constData()), hex);
    QCOMPARE(fromHexText(hex), text);
    QCOMPARE(fromHexText(hex.toUpper()), text);
}

void TestHexText::decodesWholeGroupsOnly_data()
{
    QTest::addColumn<QString>("hex");
    QTest::addColumn<QString>("text");

    // 22 digits are five groups of four and two left over; the five give "#clea".
    QTest::newRow("22 digits: short last group dropped") << "00230063006c0065006100" << "#clea";
    QTest::newRow("3 digits: nothing") << "002" << "";
    // The bad group still takes its place, so "A" stays the third character.
    QTest::newRow("group that is no number gives U+0000")
        << "0023zz6c0041" << QStringLiteral("#") + QChar(0) + QStringLiteral("A");
    QTest::newRow("0000 stays as U+0000") << "00000041" << QString(QChar(0)) + QStringLiteral("A");

    // More groups than one frame can carry, and more than a fixed array of 100.
    QString many;
    QString manyHex;
    for (int i = 0; i < 250; ++i) {
        const QChar c(ushort(0x4E00 + i));
        many += c;
        // The values run from 0x4E00 to 0x4EF9, so each has four digits without padding.
        manyHex += QString::number(c.unicode(), 16);
    }
    QTest::newRow("250 groups") << manyHex << many;
}

void TestHexText::decodesWholeGroupsOnly()
{
    QFETCH(QString, hex);
    QFETCH(QString, text);
    QCOMPARE(fromHexText(hex), text);
}

QTEST_GUILESS_MAIN(TestHexText)
#include "tst_hextext.moc"

/*
 * Converts text to fixed-width hexadecimal and back, so the groups need no separator between them.
 */
#include "hextext.h"

namespace {
constexpr int kDigitsPerUnit = 4;
}

QString toHexText(const char *text)
{
    return toHexText(QString::fromLocal8Bit(text));
}

QString toHexText(const QString &plain)
{
    QString hex;
    hex.reserve(plain.size() * kDigitsPerUnit);
    // "A" becomes "0041"; a character beyond U+FFFF is two units and so takes eight digits.
    for (const QChar unit : plain)
        hex += QStringLiteral("%1").arg(unit.unicode(), kDigitsPerUnit, 16, QLatin1Char('0'));
    return hex;
}

QString fromHexText(const QString &hex)
{
    // Only whole groups count; a shorter last group is left out.
    const int count = hex.size() / kDigitsPerUnit;
    QString text;
    text.reserve(count);
    for (int i = 0; i < count; ++i) {
        bool ok = false;
        const int value = hex.midRef(i * kDigitsPerUnit, kDigitsPerUnit).toInt(&ok, 16);
        // toInt accepts a sign, so the mask matters: "-001" parses as -1 and becomes U+FFFF.
        text += QChar(ok ? ushort(value & 0xFFFF) : ushort(0));
    }
    return text;
}

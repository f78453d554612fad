// Texts travel as four lower-case hexadecimal digits per UTF-16 code unit.
#pragma once

#include <QString>

// `text` is an 8-bit string in the local encoding.
QString toHexText(const char *text);
QString toHexText(const QString &text);
// Groups of four digits back to code units; a short last group is dropped and
// a group that is not a number gives U+0000.
QString fromHexText(const QString &hex);

// Texts on the line: fromHexText on arbitrary text, and the whole receive-text
// path from a frame in the receive ring to the decoded text.
//
// Input: the bytes are read twice: as Latin-1 and as UTF-16 text for
// fromHexText, and (their first 244) as the payload of a received frame.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <QString>

#include "link/comdevice.h"
#include "link/frame.h"
#include "link/opscom.h"
#include "messages/hextext.h"
#include "messages/textlink.h"
#include "openlink.h"

namespace {
[[noreturn]] void fault(const char *what)
{
    std::fprintf(stderr, "text fault: %s\n", what);
    std::abort();
}

int hexDigit(QChar c)
{
    const ushort u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return -1;
}

// One code unit per whole group of four; a group of four plain hex digits
// must give exactly its value.
void checkDecoded(const QString &hex, const QString &text)
{
    if (text.size() != hex.size() / 4)
        fault("fromHexText gives the wrong number of code units");
    for (int g = 0; g < text.size(); ++g) {
        int value = 0;
        bool plain = true;
        for (int k = 0; k < 4 && plain; ++k) {
            const int d = hexDigit(hex.at(4 * g + k));
            plain = d >= 0;
            value = value * 16 + d;
        }
        if (plain && text.at(g).unicode() != value)
            fault("a group of hex digits decodes to another code unit");
    }
}

void fuzzDecoder(const uint8_t *data, size_t size)
{
    const QString latin = QString::fromLatin1(reinterpret_cast<const char *>(data), int(size));
    checkDecoded(latin, fromHexText(latin));
    const QString utf16 = QString::fromUtf16(reinterpret_cast<const char16_t *>(data), int(size / 2));
    checkDecoded(utf16, fromHexText(utf16));
}

void fuzzReceiveText(const uint8_t *data, size_t size)
{
    static OPSCOM *link = openFuzzLink();
    const int n = std::min<int>(int(size), kMaxPayload);
    if (n < 1)
        return;
    clearReceived(link);
    unsigned char frame[kFrameSize];
    buildFrame(data, n, 0, frame);
    link->device()->storeReceived(frame, kFrameSize);

    const QString text = receiveText(link);
    if (link->device()->unreadCount() != 0)
        fault("the received frame was not taken whole");
    if (text.size() > n / 4)
        fault("more text than the payload can carry");

    // A payload of nothing but hex digits decodes group by group.
    bool plain = true;
    for (int i = 0; i < n && plain; ++i)
        plain = hexDigit(QLatin1Char(char(data[i]))) >= 0;
    if (plain)
        checkDecoded(QString::fromLatin1(reinterpret_cast<const char *>(data), n), text);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzDecoder(data, size);
    fuzzReceiveText(data, size);
    return 0;
}

#include "textlink.h"

#include <algorithm>
#include <cstring>

#include <QByteArray>

#include "hextext.h"
#include "link/opscom.h"
#include "link/pub.h"

const char *const kProbeWord = "tivok";

namespace {
// One immediate read takes at most one frame; the buffer is larger than any
// payload so that nothing of it is cut.
constexpr int kReceiveBufferSize = 1024;
// While nothing arrives, the probe looks again at least this often.
constexpr int kProbeLookMs = 50;
}

void sendText(OPSCOM *link, const char *text)
{
    if (!link || !text)
        return;
    // Texts that arrive here already encoded begin with "0023" ('#'); a
    // leading '0' is how they are recognised.
    if (text[0] == '0') {
        link->Write(reinterpret_cast<const unsigned char *>(text), int(std::strlen(text)), 0);
        return;
    }
    const QByteArray payload = toHexText(text).toLatin1();
    link->Write(reinterpret_cast<const unsigned char *>(payload.constData()), payload.size(), 0);
}

QString receiveText(OPSCOM *link)
{
    if (!link)
        return QString();
    QByteArray buffer(kReceiveBufferSize, '\0');
    const int received =
        link->Read(reinterpret_cast<unsigned char *>(buffer.data()), kReceiveBufferSize, 0);
    if (received <= 0)
        return QString();

    // Each byte becomes one code unit, sign-extended: a byte of 0x80 or more
    // turns into 0xFFxx, which no hex group accepts.
    QString raw;
    raw.reserve(received);
    for (int i = 0; i < received; ++i)
        raw += QChar(short(static_cast<signed char>(buffer.at(i))));

    const QString trimmed = raw.trimmed();
    return fromHexText(QString::fromLocal8Bit(trimmed.toLocal8Bit()));
}

void waitForText(OPSCOM *link, int timeoutMs)
{
    if (link)
        link->WaitForData(timeoutMs);
    else
        Pub_Sleep(timeoutMs);
}

bool probeDisplay(OPSCOM *link)
{
    return probeDisplayUntil(link, Pub_GetMonotonicMs() + kProbeWindowMs);
}

bool probeDisplayUntil(OPSCOM *link, long long deadlineMs)
{
    const QByteArray word = QByteArray(kProbeWord).toLower();
    const QString expected = QString::fromLatin1(word);
    sendText(link, word.constData());

    // Every pass takes one frame (or waits briefly for one still arriving);
    // whatever is not the answer, a launch request included, is dropped.
    // Between passes the probe sleeps until bytes arrive. The time is noted
    // before the receive, so the receive that crosses the deadline still counts.
    for (;;) {
        const long long now = Pub_GetMonotonicMs();
        const QString reply = receiveText(link);
        if (!reply.isEmpty() && reply == expected)
            return true;
        if (now >= deadlineMs)
            return false;
        if (reply.isEmpty())
            waitForText(link, int(std::min<long long>(deadlineMs - now, kProbeLookMs)));
    }
}

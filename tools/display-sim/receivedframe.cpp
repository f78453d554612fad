#include "receivedframe.h"

#include <QtGlobal>

#include <algorithm>

#include "link/frame.h"

ReceivedFrame readReceivedFrame(const QByteArray &block)
{
    const int size = std::min<int>(block.size(), kFrameSize);
    QByteArray whole = block.left(size);
    whole.append(QByteArray(kFrameSize - size, '\0'));
    const auto *bytes = reinterpret_cast<const unsigned char *>(whole.constData());

    ReceivedFrame frame;
    const int checked = COM_CheckOnePkt(bytes);
    frame.verified = size == kFrameSize && checked > 0;
    frame.index = bytes[4];
    // The payload as far as the length field tells, also for a frame that
    // failed, to show what it would have said.
    const int declared = (bytes[2] | bytes[3] << 8) - 6;
    frame.length = frame.verified ? checked : qBound(0, declared, std::min(kMaxPayload, size - 8));
    frame.payload = block.mid(8, frame.length);
    return frame;
}

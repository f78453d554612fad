// An independent statement of what a valid frame is, written from the frame
// layout rather than from the link's code, so that the targets can judge it.
#pragma once

#include <cstddef>

// Payload length of the frame at `p` (header AA 55, length = payload + 6,
// a 16-bit sum of the `length` bytes from byte 2 stored right after them,
// all within 256 bytes), or 0 when the 256 bytes there are no frame.
inline int validFramePayload(const unsigned char *p)
{
    if (p[0] != 0xAA || p[1] != 0x55)
        return 0;
    const int length = p[2] | (p[3] << 8);
    if (length <= 6 || 2 + length + 2 > 256)
        return 0;
    unsigned sum = 0;
    for (int i = 0; i < length; ++i)
        sum += p[2 + i];
    const unsigned stored = p[2 + length] | (p[3 + length] << 8);
    return (sum & 0xFFFF) == stored ? length - 6 : 0;
}

// What the bytes that have arrived so far at `p` (`arrived` of them) say about
// a frame starting there, judged from the layout alone: no frame can start
// there; a frame may still start there (too few bytes yet to decide); or a
// frame is there and in through its trailer (the zero fill may still be
// coming), with `*payload` and `*extent` (bytes through the trailer, at most 256).
enum class FrameStart { Impossible, Possible, Arrived };
inline FrameStart judgeFrameStart(const unsigned char *p, std::size_t arrived, int *payload, int *extent)
{
    if ((arrived >= 1 && p[0] != 0xAA) || (arrived >= 2 && p[1] != 0x55))
        return FrameStart::Impossible;
    if (arrived < 4)
        return FrameStart::Possible;
    const int length = p[2] | (p[3] << 8);
    if (length <= 6 || 2 + length + 2 > 256)
        return FrameStart::Impossible;
    const std::size_t checksumEnd = static_cast<std::size_t>(2 + length + 2);
    if (arrived >= checksumEnd) {
        unsigned sum = 0;
        for (int i = 0; i < length; ++i)
            sum += p[2 + i];
        if ((sum & 0xFFFF) != static_cast<unsigned>(p[2 + length] | (p[3 + length] << 8)))
            return FrameStart::Impossible;
    }
    const int end = length + 6 < 256 ? length + 6 : 256;  // the two trailer bytes, inside the 256
    if (arrived < static_cast<std::size_t>(end))
        return FrameStart::Possible;
    *payload = length - 6;
    *extent = end;
    return FrameStart::Arrived;
}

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

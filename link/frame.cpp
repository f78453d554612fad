/*
 * Builds frames, checks them, splits messages into payload-sized chunks and finds frames in a byte
 * stream. For a stream, findFrameStart gives a candidate place, frameExtent tells from its length
 * field how many bytes to wait for, and COM_CheckOnePkt then judges the checksum. The functions
 * share no state.
 */
#include "frame.h"

#include <algorithm>
#include <cstring>

// For the one-byte payload 41 and index 0, length is 7, bytes 2 to 8 are 07 00 00 02 00 03 41, and
// their sum 4D 00 goes to bytes 9 and 10, followed by 55 AA.
void buildFrame(const unsigned char *payload, int n, int index, unsigned char frame[kFrameSize])
{
    std::memset(frame, 0, kFrameSize);
    const int length = n + 6;
    frame[0] = kHeader0;
    frame[1] = kHeader1;
    frame[2] = static_cast<unsigned char>(length & 0xff);
    frame[3] = static_cast<unsigned char>((length >> 8) & 0xff);
    frame[4] = static_cast<unsigned char>(index & 0xff);
    frame[5] = 0x02;
    frame[6] = 0x00;
    frame[7] = 0x03;
    std::memcpy(frame + 8, payload, static_cast<size_t>(n));

    // The low length byte is the whole length for every frame we build (n <= 244).
    unsigned short sum = 0;
    for (int i = 0; i < frame[2]; ++i)
        sum = static_cast<unsigned short>(sum + frame[2 + i]);
    frame[8 + n] = static_cast<unsigned char>(sum & 0xff);
    frame[9 + n] = static_cast<unsigned char>(sum >> 8);
    frame[10 + n] = kHeader1;
    frame[11 + n] = kHeader0;
}

// The two header bytes are not looked at, so the caller has to match them first.
int COM_CheckOnePkt(const unsigned char *block)
{
    if (!block)
        return -11;
    const int length = block[2] + 256 * block[3];
    if (length > 255)
        return -11;
    // Lengths of 253 and more put the stored checksum past the block: not a frame.
    if (3 + length >= kFrameSize)
        return -11;
    unsigned short sum = 0;
    for (int i = 0; i < length; ++i)
        sum = static_cast<unsigned short>(sum + block[2 + i]);
    const int stored = block[2 + length] + 256 * block[3 + length];
    return sum == stored ? length - 6 : -11;
}

std::vector<FrameChunk> segmentMessage(int len)
{
    std::vector<FrameChunk> chunks;
    if (len <= 0)
        return chunks;
    if (len <= kMaxPayload) {
        chunks.push_back({0, len, 0});
        return chunks;
    }
    const int full = len / kMaxPayload;
    for (int i = 0; i < full; ++i)
        chunks.push_back({i * kMaxPayload, kMaxPayload, i});
    // A length of 500 gives chunks of 244, 244 and 12 at offsets 0, 244 and 488; 488 leaves no
    // rest and gives two.
    const int rest = len - full * kMaxPayload;
    if (rest > 0)
        chunks.push_back({full * kMaxPayload, rest, full});
    return chunks;
}

int frameExtent(const unsigned char *bytes, int count)
{
    if (count < 4)
        return 0;
    const int length = bytes[2] + 256 * bytes[3];
    if (length <= 6 || 3 + length >= kFrameSize)
        return -1;
    // Lengths 251 and 252 would put the trailer past the block, so the extent stops at 256.
    return std::min(length + 6, kFrameSize);
}

int findFrameStart(const unsigned char *bytes, int count, int from)
{
    for (int i = from; i < count; ++i) {
        if (bytes[i] != kHeader0)
            continue;
        // A header byte at the very end counts as a start, since its partner may still arrive.
        if (i + 1 == count || bytes[i + 1] == kHeader1)
            return i;
    }
    return count;
}

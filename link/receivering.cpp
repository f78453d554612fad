/*
 * Keeps unread bytes in arrival order by moving two positions round a fixed array; count tells
 * full from empty, since the positions are equal in both.
 */
#include "receivering.h"

#include <algorithm>
#include <cstring>

ReceiveRing::ReceiveRing() { clear(); }

void ReceiveRing::clear()
{
    std::memset(bytes, 0, sizeof bytes);
    count = 0;
    readPos = 0;
    writePos = 0;
}

void ReceiveRing::resetAt(int position)
{
    clear();
    readPos = writePos = position % kSize;
}

int ReceiveRing::store(const unsigned char *data, int n)
{
    n = std::min(n, kSize - count);
    if (n <= 0)
        return 0;
    // Strictly less, so a run ending exactly at kSize goes below and leaves writePos at 0.
    if (writePos + n < kSize) {
        std::memcpy(bytes + writePos, data, static_cast<size_t>(n));
        writePos += n;
    } else {
        const int tail = kSize - writePos;
        std::memcpy(bytes + writePos, data, static_cast<size_t>(tail));
        std::memcpy(bytes, data + tail, static_cast<size_t>(n - tail));
        writePos = n - tail;
    }
    count += n;
    return n;
}

int ReceiveRing::peek(unsigned char *dst, int wanted) const
{
    const int n = std::max(0, std::min(wanted, count));
    // With readPos 2990 and n 25, 10 bytes come from the end, 15 from the start.
    const int tail = std::min(n, kSize - readPos);
    std::memcpy(dst, bytes + readPos, static_cast<size_t>(tail));
    std::memcpy(dst + tail, bytes, static_cast<size_t>(n - tail));
    return n;
}

int ReceiveRing::take(unsigned char *dst, int wanted)
{
    const int n = peek(dst, wanted);
    // n is already limited to count, so exactly the copied bytes go.
    return skip(n);
}

int ReceiveRing::skip(int n)
{
    n = std::max(0, std::min(n, count));
    readPos = (readPos + n) % kSize;
    count -= n;
    return n;
}

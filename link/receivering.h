// The device's 3000-byte circular store of received bytes. Not thread-safe:
// the device guards it with its lock.
#pragma once

#include "opslink_export.h"

class OPSLINK_EXPORT ReceiveRing
{
public:
    static constexpr int kSize = 3000;

    ReceiveRing();

    // Empties the ring: bytes cleared, positions and count 0.
    void clear();
    // Stores up to `n` bytes at the write position; returns how many fit
    // (the rest are dropped when the ring is full).
    int store(const unsigned char *data, int n);
    // Copies up to `wanted` unread bytes without taking them.
    int peek(unsigned char *dst, int wanted) const;
    // Takes up to `wanted` unread bytes; returns how many.
    int take(unsigned char *dst, int wanted);
    // Drops up to `n` unread bytes; returns how many.
    int skip(int n);

    int unread() const { return count; }
    int readPosition() const { return readPos; }
    int writePosition() const { return writePos; }
    // The unread byte at `offset` from the read position (offset < unread()).
    unsigned char at(int offset) const { return bytes[(readPos + offset) % kSize]; }

    // Places both positions at `position` with an empty ring (tests of the wrap).
    void resetAt(int position);

private:
    unsigned char bytes[kSize];
    int count;
    int readPos;
    int writePos;
};

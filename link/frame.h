// The 256-byte frame that carries every message over the serial line:
//   AA 55 | length = n+6 (LE) | index | 02 00 03 | payload (n <= 244) |
//   checksum (LE, 16-bit sum of the `length` bytes from byte 2) | 55 AA | zero fill
#pragma once

#include <vector>

#include "opslink_export.h"

constexpr int kFrameSize = 256;
constexpr int kMaxPayload = 244;
constexpr unsigned char kHeader0 = 0xAA;
constexpr unsigned char kHeader1 = 0x55;

// Builds the frame of `n` (1..244) payload bytes; only the low 8 bits of index are kept.
OPSLINK_EXPORT void buildFrame(const unsigned char *payload, int n, int index,
                               unsigned char frame[kFrameSize]);

// Verifies a 256-byte block taken as a frame. Returns the payload length
// (length - 6) when the checksum matches, otherwise -11. Results of 0 or
// below mean "no frame" to every caller. Never reads past the block.
OPSLINK_EXPORT int COM_CheckOnePkt(const unsigned char *block);

// One frame of a message: bytes [offset, offset + length) with its index.
struct FrameChunk {
    int offset;
    int length;
    int index;
};

// How a message of `len` >= 1 bytes is cut into frames: full 244-byte chunks
// with indices 0, 1, ..., then the remainder.
OPSLINK_EXPORT std::vector<FrameChunk> segmentMessage(int len);

// How many bytes the frame beginning at `bytes` takes up through its
// trailer (header, fields, payload, checksum, trailer), as its length field
// says, at most 256; the zero fill after them is not counted. 0 while fewer
// than 4 bytes are there to tell; -1 when the length field belongs to no
// frame (no payload, or a checksum that would lie past the 256 bytes).
OPSLINK_EXPORT int frameExtent(const unsigned char *bytes, int count);

// Offset of the first possible frame start (the header 0xAA 0x55, or a lone
// 0xAA as the last byte) at or after `from` in `bytes`; `count` when none.
OPSLINK_EXPORT int findFrameStart(const unsigned char *bytes, int count, int from);

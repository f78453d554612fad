// How the simulator reads a block it took as a frame, whole or cut off.
#pragma once

#include <QByteArray>

struct ReceivedFrame {
    bool verified = false;
    int index = 0;
    int length = 0;      // payload bytes: the verified length, or what the length field claims
    QByteArray payload;  // the payload as far as `length` and the block reach
};

// A block shorter than a frame (cut off by the next header) is read as if
// zero-filled to a whole frame: no byte past its end is ever looked at, and
// only a whole 256-byte block can verify.
ReceivedFrame readReceivedFrame(const QByteArray &block);

// The frame layer on arbitrary bytes: the verifier, the header search, and
// building plus cutting messages, each judged against the frame layout.
//
// Input: byte 0 picks the `from` of the header search, byte 1 a payload
// length for building; the rest is the block (zero-padded to 256 bytes).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "frame_oracle.h"
#include "link/frame.h"

namespace {
[[noreturn]] void fault(const char *what)
{
    std::fprintf(stderr, "frame fault: %s\n", what);
    std::abort();
}

// What the verifier must answer for a block, header or not.
int expectedCheck(const unsigned char *b)
{
    const int length = b[2] | (b[3] << 8);
    if (length > 252)
        return -11;
    unsigned sum = 0;
    for (int i = 0; i < length; ++i)
        sum += b[2 + i];
    return (sum & 0xFFFF) == unsigned(b[2 + length] | (b[3 + length] << 8)) ? length - 6 : -11;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    const int from = data[0];
    const int buildLength = 1 + data[1] % kMaxPayload;
    const unsigned char *bytes = data + 2;
    const int count = static_cast<int>(size - 2);

    // The verifier gets exactly 256 bytes of heap, so a read past them is caught.
    std::unique_ptr<unsigned char[]> block(new unsigned char[kFrameSize]());
    std::memcpy(block.get(), bytes, std::min<std::size_t>(size - 2, kFrameSize));
    const int checked = COM_CheckOnePkt(block.get());
    if (checked != expectedCheck(block.get()))
        fault("the verifier disagrees with the frame layout");
    if ((checked > 0) != (validFramePayload(block.get()) > 0) && block[0] == 0xAA && block[1] == 0x55)
        fault("the verifier accepts a block the layout rejects, or the reverse");

    // The header search over exactly `count` bytes.
    std::vector<unsigned char> heap(bytes, bytes + count);
    const int start = findFrameStart(heap.data(), count, std::min(from, count));
    int expected = count;
    for (int i = std::min(from, count); i < count; ++i) {
        if (heap[i] == 0xAA && (i + 1 == count || heap[i + 1] == 0x55)) {
            expected = i;
            break;
        }
    }
    if (start != expected)
        fault("the header search stops at the wrong place");

    // A built frame verifies, with its payload in place and nothing else set.
    unsigned char payload[kMaxPayload] = {};
    std::memcpy(payload, bytes, std::min(count, buildLength));
    unsigned char frame[kFrameSize];
    buildFrame(payload, buildLength, from, frame);
    if (COM_CheckOnePkt(frame) != buildLength || validFramePayload(frame) != buildLength)
        fault("a built frame does not verify");
    if (frame[4] != from || std::memcmp(frame + 8, payload, buildLength) != 0)
        fault("a built frame carries other bytes");
    if (frame[10 + buildLength] != 0x55 || frame[11 + buildLength] != 0xAA)
        fault("a built frame lacks its trailer");
    for (int i = 12 + buildLength; i < kFrameSize; ++i)
        if (frame[i] != 0)
            fault("a built frame's fill is not zero");

    // Cutting a message: contiguous chunks of at most 244 bytes, indices 0, 1, ...
    const int messageLength = (count << 8 | from) % 100000;
    int covered = 0;
    int index = 0;
    for (const FrameChunk &c : segmentMessage(messageLength)) {
        if (c.offset != covered || c.length < 1 || c.length > kMaxPayload || c.index != index++)
            fault("a message is cut wrongly");
        covered += c.length;
    }
    if (covered != std::max(messageLength, 0))
        fault("a cut message does not add up");
    return 0;
}

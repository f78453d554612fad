// The receive path: bytes arrive in chunks of 1 to 64, as a serial line and
// the reader thread deliver them, and the endpoint takes whole frames out of
// the ring in between, as the listener's immediate reads do.
//
// Input: records of one control byte and a chunk. Control bits 0-5: chunk
// length - 1; bit 7: the consumer does not look after this chunk (the ring
// fills up); bit 6: it takes at most one frame, otherwise all it can.
// After the last chunk the consumer takes everything.
//
// Checked against a model of the bytes the ring accepted:
//  - every frame handed out is a valid frame of that byte stream, taken at
//    the position the ring's head reached;
//  - no valid frame the head passes over is lost, except one that starts
//    inside the frame just handed out;
//  - the ring holds 0..3000 bytes and accepts exactly what fits.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "comdevice.h"
#include "frame.h"
#include "frame_oracle.h"
#include "openlink.h"
#include "opscom.h"
#include "receivering.h"

// takeFrame is the endpoint's private frame search behind Read. Read with a
// time-out of 0 still waits 10 ms for a frame that is arriving, which would
// slow fuzzing a hundredfold; calling takeFrame with no wait runs the same
// search. An explicit instantiation may name a private member, which gives
// the target a pointer to it without touching the link's interface.
using TakeFrame = int (OPSCOM::*)(unsigned char *, int);
TakeFrame takeFramePointer();
template <TakeFrame member>
struct TakeFrameAccess {
    friend TakeFrame takeFramePointer() { return member; }
};
template struct TakeFrameAccess<&OPSCOM::takeFrame>;

namespace {
[[noreturn]] void fault(const char *what, std::size_t position)
{
    std::fprintf(stderr, "receive path fault: %s (stream position %zu)\n", what, position);
    std::abort();
}

struct Model {
    std::vector<unsigned char> stream;  // every byte the ring accepted, in order
    OPSCOM *link;

    int unread() const { return link->device()->unreadCount(); }
    std::size_t head() const { return stream.size() - static_cast<std::size_t>(unread()); }
    int frameAt(std::size_t p) const
    {
        return p + kFrameSize <= stream.size() ? validFramePayload(stream.data() + p) : 0;
    }
    void expectNoFrameIn(std::size_t from, std::size_t to, const char *what) const
    {
        for (std::size_t p = from; p < to; ++p)
            if (frameAt(p) > 0)
                fault(what, p);
    }

    void arrive(const unsigned char *bytes, int n)
    {
        const int before = unread();
        link->device()->storeReceived(bytes, n);
        const int after = unread();
        const int fits = std::min(n, ReceiveRing::kSize - before);
        if (after != before + fits || after < 0 || after > ReceiveRing::kSize)
            fault("the ring did not accept exactly what fits", stream.size());
        stream.insert(stream.end(), bytes, bytes + fits);
    }

    // One look by the consumer; true when it took a frame.
    bool takeOne()
    {
        static const TakeFrame takeFrame = takeFramePointer();
        const std::size_t from = head();
        unsigned char frame[kFrameSize];
        std::memset(frame, 0xEE, sizeof frame);
        const int payload = (link->*takeFrame)(frame, 0);
        const std::size_t to = head();
        if (to < from)
            fault("the head went backwards", from);

        if (payload <= 0) {
            // It gave up: what it passed over and where it stopped hold no frame.
            expectNoFrameIn(from, to + 1, "a whole valid frame was passed over");
            return false;
        }
        // The frame must be the first valid one at or after the old head.
        std::size_t p = from;
        while (p < stream.size() && frameAt(p) <= 0)
            ++p;
        if (p >= stream.size())
            fault("handed out a frame that is not in the stream", from);
        if (std::memcmp(frame, stream.data() + p, kFrameSize) != 0)
            fault("handed out other bytes than the first valid frame", p);
        if (payload != frameAt(p))
            fault("wrong payload length", p);
        const std::size_t body = p + 12 + static_cast<std::size_t>(payload);
        if (to < body || to > p + kFrameSize)
            fault("consumed too little or too much of the frame", p);
        expectNoFrameIn(body, to, "dropped a frame behind the one handed out");
        return true;
    }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static OPSCOM *link = openFuzzLink();
    clearReceived(link);
    Model model {{}, link};

    std::size_t i = 0;
    while (i < size) {
        const unsigned char control = data[i++];
        const int n = std::min<int>((control & 63) + 1, static_cast<int>(size - i));
        if (n > 0)
            model.arrive(data + i, n);
        i += static_cast<std::size_t>(n);
        if (control & 0x80)
            continue;
        if (control & 0x40)
            model.takeOne();
        else
            while (model.takeOne()) {}
    }
    while (model.takeOne()) {}
    return 0;
}

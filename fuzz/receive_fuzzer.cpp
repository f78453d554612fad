// The receive path: bytes arrive in chunks of 1 to 64, as a serial line and
// the reader thread deliver them, and the endpoint takes whole frames out of
// the ring in between, as the listener's immediate reads do.
//
// Input: records of one control byte and a chunk. Control bits 0-5: chunk
// length - 1; bit 7: the consumer does not look after this chunk (the ring
// fills up); bit 6: it takes at most one frame, otherwise all it can.
// After the last chunk the consumer takes everything.
//
// Every take is judged against the bytes that had arrived when it was made
// (a model of the bytes the ring accepted):
//  - a frame handed out is the first place at or after the old head where a
//    frame may start, and it is in there through its trailer and valid;
//  - the head never passes a place where a frame may still start, complete or
//    still arriving, except inside the frame just handed out: what it drops
//    before that frame, and of its fill after it, can start no frame;
//  - a take that hands out nothing leaves no whole frame at the head;
//  - the ring holds 0..3000 bytes and accepts exactly what fits.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "frame_oracle.h"
#include "link/comdevice.h"
#include "link/frame.h"
#include "link/opscom.h"
#include "link/receivering.h"
#include "openlink.h"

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
    FrameStart judge(std::size_t p, int *payload = nullptr, int *extent = nullptr) const
    {
        int unusedPayload = 0, unusedExtent = 0;
        return judgeFrameStart(stream.data() + p, stream.size() - p, payload ? payload : &unusedPayload,
                               extent ? extent : &unusedExtent);
    }
    // The head dropped [from, to): no frame may start anywhere there.
    void expectNoStartIn(std::size_t from, std::size_t to, const char *what) const
    {
        for (std::size_t p = from; p < to; ++p)
            if (judge(p) != FrameStart::Impossible)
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
            expectNoStartIn(from, to, "dropped bytes where a frame may start");
            if (to < stream.size() && judge(to) == FrameStart::Arrived)
                fault("left a frame that had arrived", to);
            return false;
        }
        // The frame must be the first place at or after the old head where
        // one may start, and it must have arrived there through its trailer.
        std::size_t p = from;
        while (p < stream.size() && judge(p) == FrameStart::Impossible)
            ++p;
        int expectedPayload = 0, extent = 0;
        if (p >= stream.size() || judge(p, &expectedPayload, &extent) != FrameStart::Arrived)
            fault("handed out a frame that had not arrived", p);
        if (std::memcmp(frame, stream.data() + p, static_cast<std::size_t>(extent)) != 0)
            fault("handed out other bytes than the frame", p);
        if (payload != expectedPayload)
            fault("wrong payload length", p);
        const std::size_t body = p + static_cast<std::size_t>(extent);
        if (to < body || to > p + kFrameSize)
            fault("consumed too little or too much of the frame", p);
        expectNoStartIn(body, to, "dropped a frame start with the fill");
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

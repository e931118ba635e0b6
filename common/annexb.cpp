#include "common/annexb.h"

#include <cstring>

namespace kestrel {

namespace {

// The first 00 00 01 at or after from that has at least one byte after it, or size. libavformat
// looks no further, so a start code in the last three bytes stays part of the unit before it.
size_t FindStartCode(const uint8_t* frame, size_t from, size_t size)
{
    if (size < 4 || from > size - 4) return size;
    const size_t last = size - 2;  // the 01 of the last start code looked at
    // memchr runs through the slice data, where 00 00 01 never occurs, with the widest loads the
    // machine has; a 01 byte elsewhere stops it about every 256 bytes.
    size_t at = from + 2;
    while (at <= last) {
        const void* one = std::memchr(frame + at, 1, last + 1 - at);
        if (one == nullptr) return size;
        at = static_cast<size_t>(static_cast<const uint8_t*>(one) - frame);
        if (frame[at - 1] == 0 && frame[at - 2] == 0) return at - 2;
        ++at;
    }
    return size;
}

// Where a unit ends: at the next start code, which takes one zero byte before it along.
size_t UnitEnd(const uint8_t* frame, size_t from, size_t size)
{
    size_t end = FindStartCode(frame, from, size);
    if (from < end && end < size && frame[end - 1] == 0) --end;
    return end;
}

}  // namespace

void FindNalUnits(const uint8_t* frame, size_t size, std::vector<NalUnit>& units)
{
    units.clear();
    size_t at = UnitEnd(frame, 0, size);
    for (;;) {
        // Past the zeros and the byte that ends the start code.
        while (at < size && frame[at++] == 0) {
        }
        if (at == size) break;
        const size_t end = UnitEnd(frame, at, size);
        units.push_back(NalUnit{at, end - at});
        at = end;
    }
}

}  // namespace kestrel

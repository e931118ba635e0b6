// The NAL units of a video payload in byte-stream form (Annex B): the one start-code scanner of
// the product, with the bounds libavformat gives the units.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kestrel {

struct NalUnit {
    size_t start = 0;  // offset of its first byte, past the start code
    size_t size = 0;
};

// The NAL units of an Annex-B frame, in the bounds libavformat gives them: bytes before the first
// start code are dropped, a zero byte before a start code belongs to the start code, and a unit
// may be empty.
void FindNalUnits(const uint8_t* frame, size_t size, std::vector<NalUnit>& units);

}  // namespace kestrel

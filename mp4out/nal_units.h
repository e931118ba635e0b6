// H.264 and H.265 frames as MP4 stores them: every NAL unit behind its length in four bytes
// instead of behind a start code. The conversion is libavformat's own, byte for byte (for H.265 too,
// which it rewrites as it does H.264 when it keeps the parameter sets in the frames), done here
// once per frame so that the muxer takes the frame as it is instead of scanning and rewriting it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/annexb.h"

namespace kestrel {

// True when every start code is four bytes and the first one opens the frame: the lengths then
// take the start codes' places and the frame keeps its size.
bool LengthsFitInPlace(const std::vector<NalUnit>& units);
void WriteLengthsInPlace(uint8_t* frame, const std::vector<NalUnit>& units);

// The video, sequence and picture parameter sets of an H.265 frame, each behind a four-byte start
// code: what configures a decoder, or a track, for the frames after it. Empty when it has none.
std::vector<uint8_t> HevcParameterSets(const uint8_t* frame, size_t size);

size_t LengthPrefixedSize(const std::vector<NalUnit>& units);
// Writes LengthPrefixedSize(units) bytes to out.
void WriteLengthPrefixed(const uint8_t* frame, const std::vector<NalUnit>& units, uint8_t* out);

}  // namespace kestrel

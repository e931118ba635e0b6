#pragma once

#include <cstdint>
#include <vector>

namespace kestrel {

// The avcC record libavformat's MP4 muxer writes for these Annex-B parameter sets, taken from an
// MP4 it writes into memory; empty when it writes none that can be handed back to it (it then
// has to take Annex-B frames). Handed over as the stream's extradata, the muxer writes it as it
// is, and takes frames whose NAL units carry their lengths.
std::vector<uint8_t> AvcRecordOf(const uint8_t* parameterSets, int size);

// The same for H.265's hvcC record, which the muxer builds from the Annex-B parameter sets it is
// given, or without them from the first frame it takes (all of that frame's parameter sets and SEI
// messages): firstFrame is that frame, as it will be written, in Annex-B form. Empty also where the
// muxer would hand the frames on unchanged instead of rewriting them with lengths.
std::vector<uint8_t> HevcRecordOf(const uint8_t* parameterSets, int setsSize, const uint8_t* firstFrame, int frameSize);

}  // namespace kestrel

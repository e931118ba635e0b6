#pragma once

#include <cstdint>
#include <vector>

namespace kestrel {

// The avcC record libavformat's MP4 muxer writes for these Annex-B parameter sets, taken from an
// MP4 it writes into memory; empty when it writes none that can be handed back to it (it then
// has to take Annex-B frames). Handed over as the stream's extradata, the muxer writes it as it
// is, and takes frames whose NAL units carry their lengths.
std::vector<uint8_t> AvcRecordOf(const uint8_t* parameterSets, int size);

}  // namespace kestrel

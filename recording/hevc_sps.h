// Tells whether the H.265 sequence parameter sets of a key frame can be handed to libavformat.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kestrel {

// The MP4 muxer reads the sequence parameter sets of the first H.265 frame for its hvcC box, and
// libavformat 5.1 loops over a short-term reference picture set as many times as the set claims
// entries, up to 2^32, without looking at the bits that are left: one corrupt set keeps it busy
// for minutes. False when a sequence parameter set in the payload claims more reference pictures,
// reference picture sets or long-term pictures than H.265 allows; true otherwise, also when the
// payload holds no sequence parameter set.
bool HevcParameterSetsAreSafe(const uint8_t* payload, size_t size);

}  // namespace kestrel

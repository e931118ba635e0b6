// Encoders matching the converter's decoders: G.711 A-law and the recorder's ADPCM variant.
#pragma once

#include <cstddef>
#include <cstdint>

#include "recording/audio_decoders.h"

namespace kestrel::mkrec {

// G.711 A-law with the ITU decision levels: a sample gets the code of the interval it falls in,
// whose decoded value is that interval's middle.
uint8_t LinearToAlaw(int16_t sample);

class AdpcmEncoder {
public:
    // The decoder's state before the next sample; an ADPCM record's header carries it.
    const AdpcmState& state() const { return m_state; }
    void SetState(int index, int predictor) { AdpcmSetState(m_state, index, predictor); }

    // The 4-bit code whose decoded value is nearest the sample; advances the state with it.
    unsigned EncodeSample(int16_t sample);

    // Two samples per byte, the first in the high nibble; count must be even.
    void Encode(const int16_t* samples, size_t count, uint8_t* out);

private:
    AdpcmState m_state{0, 0};
};

}  // namespace kestrel::mkrec

#include "tools/audio_encoders.h"

#include <cstdlib>

namespace kestrel::mkrec {

uint8_t LinearToAlaw(int16_t sample)
{
    // Negative values are coded as the magnitude less one, so -1 and 0 share the smallest level.
    const bool negative = sample < 0;
    const int magnitude = negative ? -static_cast<int>(sample) - 1 : sample;  // 0..32767
    int segment = 0;
    while (segment < 7 && magnitude >= (256 << segment)) ++segment;
    // Segments 0 and 1 both step by 16; each later one doubles the step.
    const int mantissa = (segment < 2 ? magnitude >> 4 : magnitude >> (segment + 3)) & 0x0F;
    const int code = segment << 4 | mantissa;
    return static_cast<uint8_t>(code ^ (negative ? 0x55 : 0xD5));
}

unsigned AdpcmEncoder::EncodeSample(int16_t sample)
{
    unsigned best = 0;
    long bestError = -1;
    for (unsigned code = 0; code < 16; ++code) {
        AdpcmState trial = m_state;
        const long error = std::labs(static_cast<long>(AdpcmDecodeNibble(trial, code)) - sample);
        if (bestError < 0 || error < bestError) {
            best = code;
            bestError = error;
        }
    }
    AdpcmDecodeNibble(m_state, best);
    return best;
}

void AdpcmEncoder::Encode(const int16_t* samples, size_t count, uint8_t* out)
{
    for (size_t i = 0; i + 1 < count; i += 2) {
        const unsigned high = EncodeSample(samples[i]);
        const unsigned low = EncodeSample(samples[i + 1]);
        out[i / 2] = static_cast<uint8_t>(high << 4 | low);
    }
}

}  // namespace kestrel::mkrec

// The AAC-LC encoder: libfaac opened for 8000 Hz mono with every setting stated.
#pragma once

#include <cstdint>

#include "common/trace.h"

namespace kestrel {

class AacEncoder {
public:
    AacEncoder() = default;
    AacEncoder(const AacEncoder&) = delete;
    AacEncoder& operator=(const AacEncoder&) = delete;
    ~AacEncoder() { Close(); }

    // Opens libfaac for 8000 Hz mono AAC-LC in ADTS frames. 0, or -1 when no handle comes back.
    int Open(TraceSink& trace);
    void Close();
    bool IsOpen() const { return m_hAacEnc != nullptr; }

    // Encodes samples 16-bit samples (0 drains the encoder's delay) into out, which has room for
    // MaxOutputBytes(); returns the frame's size, 0 while the encoder holds it back, or < 0.
    int Encode(const int16_t* samples, int count, uint8_t* out);

    int InputSamples() const { return m_nInputSamples; }
    int MaxOutputBytes() const { return m_nMaxOutputBytes; }

private:
    void* m_hAacEnc = nullptr;  // faacEncHandle
    int m_nInputSamples = 0;
    int m_nMaxOutputBytes = 0;
};

}  // namespace kestrel

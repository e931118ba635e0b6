// The AAC-LC encoder: libfaac opened for 8000 Hz mono with every setting stated.
#pragma once

#include <cstdint>
#include <string>

#include "common/trace.h"

namespace kestrel {

// libfaac delays the sound by one frame: its first packet decodes to the 1024 samples before the
// first one it was given, and sample s of the input is sample 1024 + s of the track (measured:
// clicks at known samples, encoded by this encoder and decoded by FFmpeg, land exactly 1024
// samples late). The MP4's edit list starts the sound after them.
constexpr int AAC_PRIMING_SAMPLES = 1024;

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

    // libfaac's encode call, as Encode makes it. Tests put another in its place (an encoder that
    // fails); the one replaced is returned.
    using EncodeFunction = int (*)(void* handle, int32_t* input, unsigned count, uint8_t* out, unsigned room);
    static EncodeFunction ReplaceEncodeFunction(EncodeFunction encode);

private:
    void* m_hAacEnc = nullptr;  // faacEncHandle
    std::string m_sName;        // the encoder's name in its first frame, kept while it is open
    int m_nInputSamples = 0;
    int m_nMaxOutputBytes = 0;
};

}  // namespace kestrel

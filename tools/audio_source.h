// The sound a recording carries before encoding: a sine tone or a raw PCM file, 8000 Hz mono.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kestrel::mkrec {

inline constexpr int kSampleRate = 8000;

struct ToneSpec {
    double frequency = 1000.0;
    double peak = 0.5;  // fraction of full scale (32767)
};

// "FREQ" or "FREQ:LEVEL": LEVEL is a fraction of full scale in (0, 1], or dBFS (<= 0) with a "dB"
// suffix, e.g. "440:0.25" or "440:-12dB". Returns false on anything else.
bool ParseTone(const std::string& text, ToneSpec& tone);

class SampleSource {
public:
    static SampleSource Tone(const ToneSpec& tone);
    // Reads the whole file; false with a message when it cannot be read or has an odd size.
    static bool FromPcmFile(const std::string& path, SampleSource& source, std::string& error);

    // Samples available, or SIZE_MAX for a tone.
    size_t available() const;
    // Sample n; past the end of a PCM file, silence.
    int16_t At(size_t n) const;

private:
    bool m_bTone = true;
    ToneSpec m_tone;
    std::vector<int16_t> m_pcm;
};

}  // namespace kestrel::mkrec

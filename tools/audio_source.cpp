/*
 * Supplies 16-bit samples by index, either computed from a sine or taken from a PCM file held in
 * memory. ParseTone turns the option text into the ToneSpec that Tone wraps, while FromPcmFile
 * fills a source from disk. At depends on nothing but n and the stored data, so samples can be
 * asked for in any order and more than once.
 */
#include "tools/audio_source.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numbers>

namespace kestrel::mkrec {

namespace {

// The whole text has to be a number: "12x" stops short of the end, an overflow sets errno, and the
// "inf" and "nan" that strtod accepts fail the last test.
bool ParseDouble(const std::string& text, double& value)
{
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    value = std::strtod(text.c_str(), &end);
    return errno == 0 && end == text.c_str() + text.size() && std::isfinite(value);
}

}  // namespace

bool ParseTone(const std::string& text, ToneSpec& tone)
{
    ToneSpec t;
    const size_t colon = text.find(':');
    if (!ParseDouble(text.substr(0, colon), t.frequency)) return false;
    // Above half the sample rate the tone would alias to another frequency.
    if (t.frequency <= 0 || t.frequency >= kSampleRate / 2.0) return false;
    if (colon != std::string::npos) {
        std::string level = text.substr(colon + 1);
        // A bare "dB" is not taken as a suffix and then fails to parse as a number.
        const bool db = level.size() > 2 && (level.ends_with("dB") || level.ends_with("db"));
        if (db) level.resize(level.size() - 2);
        double v = 0;
        if (!ParseDouble(level, v)) return false;
        if (db) {
            if (v > 0) return false;
            // -20 dB gives 0.1. A level so low that the power becomes 0 is refused below.
            v = std::pow(10.0, v / 20.0);
        }
        if (v <= 0 || v > 1) return false;
        t.peak = v;
    }
    // Written on success alone, so a caller's tone survives bad text.
    tone = t;
    return true;
}

SampleSource SampleSource::Tone(const ToneSpec& tone)
{
    SampleSource s;
    s.m_bTone = true;
    s.m_tone = tone;
    return s;
}

bool SampleSource::FromPcmFile(const std::string& path, SampleSource& source, std::string& error)
{
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    std::vector<uint8_t> bytes;
    uint8_t buf[65536];
    size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) {
        error = path + ": read error";
        return false;
    }
    if (bytes.size() % 2 != 0) {
        error = path + ": odd size, not 16-bit samples";
        return false;
    }
    source = SampleSource{};
    source.m_bTone = false;
    source.m_pcm.resize(bytes.size() / 2);
    for (size_t i = 0; i < source.m_pcm.size(); ++i) {
        // Low byte first; the step through uint16_t makes FF FF come out as -1.
        source.m_pcm[i] = static_cast<int16_t>(static_cast<uint16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8));
    }
    return true;
}

size_t SampleSource::available() const { return m_bTone ? SIZE_MAX : m_pcm.size(); }

int16_t SampleSource::At(size_t n) const
{
    if (!m_bTone) return n < m_pcm.size() ? m_pcm[n] : 0;
    // The phase from n itself, so a long recording does not drift from rounding.
    const double cycles = std::fmod(static_cast<double>(n) * m_tone.frequency / kSampleRate, 1.0);
    // A peak of at most 1 keeps the result in range. At 1000 Hz and peak 0.5, sample 2 is a
    // quarter cycle in: 16383.5, rounded to 16384.
    return static_cast<int16_t>(std::lround(m_tone.peak * 32767.0 * std::sin(2.0 * std::numbers::pi * cycles)));
}

}  // namespace kestrel::mkrec

// Converts one recording into one MP4 file.
#pragma once

#include <string>

#include "convert/converter_host.h"
#include "convert/converter_state.h"

namespace kestrel {

class Converter {
public:
    explicit Converter(ConverterHost& host) : m_host(host) {}
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    ConverterState& State() { return m_state; }
    ConverterHost& Host() { return m_host; }

    // -1 when outputPath is 4 bytes or shorter, else 0 whatever happened; the host learns the outcome.
    // The caller sets m_nMode, m_bRunning and the display names first.
    int ConvertFile(const char* inputPath, const char* outputPath);

private:
    void ShowStatus(const std::string& text);
    void Report(ConversionResult result, std::string reason, int avError = 0);

    ConverterHost& m_host;
    ConverterState m_state;
};

}  // namespace kestrel

// The window's converter: ConvertFile over the mode, display names and stop flag its jobs set.
#pragma once

#include <string>

#include "convert/conversion.h"
#include "convert/converter_host.h"
#include "convert/converter_state.h"

namespace kestrel {

class Converter {
public:
    // stop: the job's stop flag; null when nothing ever stops this converter's conversions.
    explicit Converter(ConverterHost& host, const StopFlag* stop = nullptr) : m_host(host), m_pStop(stop) {}
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    ConverterState& State() { return m_state; }

    // Sets the mode and the display names the next ConvertFile shows in its status texts.
    void Prepare(JobMode mode, const std::string& inName, const std::string& outName);

    // -1 when outputPath is 4 bytes or shorter, else 0 whatever happened; the host learns the outcome.
    int ConvertFile(const char* inputPath, const char* outputPath);

private:
    ConverterHost& m_host;
    const StopFlag* m_pStop;
    ConverterState m_state;
};

}  // namespace kestrel

// A converter host that keeps everything a conversion reports, for tests.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "convert/converter_host.h"

namespace kestrel::test {

// Appends status texts, trace lines and outcomes to three public lists in call order. A test hands
// it to a conversion and reads the lists afterwards; nothing clears them between runs.
class CaptureHost : public ConverterHost {
public:
    void SetStatusText(int mode, const std::string& text) override { statuses.emplace_back(mode, text); }
    void Trace(const std::string& line) override { traces.push_back(line); }
    bool TraceEnabled() const override { return true; }
    void OnOutcome(const ConversionOutcome& outcome) override { outcomes.push_back(outcome); }

    // Matches the whole line: a fragment of a traced line gives false.
    bool Traced(const std::string& line) const
    {
        for (const std::string& t : traces)
            if (t == line) return true;
        return false;
    }

    std::vector<std::pair<int, std::string>> statuses;
    std::vector<std::string> traces;
    std::vector<ConversionOutcome> outcomes;
};

}  // namespace kestrel::test

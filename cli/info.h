// kestrel-convert --info: what a recording holds, written as text or JSON.
#pragma once

#include <cstddef>
#include <string>

#include "cli/info_facts.h"
#include "cli/options.h"

namespace kestrel::cli {

// columns: the width of the activity's timeline.
std::string InfoText(const RecordingFacts& facts, size_t columns = 80);
std::string InfoJson(const RecordingFacts& facts);

// Describes every recording the paths name; 1 when any cannot be read or would be refused.
int RunInfo(const Options& options);

}  // namespace kestrel::cli

// Turns the paths of a command line into the list of conversions to make.
#pragma once

#include <string>
#include <vector>

#include "cli/options.h"

namespace kestrel::cli {

struct Task {
    std::string input;
    std::string output;
    std::string inName;
    std::string outName;
    std::string skipReason;  // not converted when set
    bool collision = false;  // skipped because another input of the run writes the same MP4
};

// Folders give their recordings in the order the directory lists them, subfolders (with -r) after
// the recordings of their parent.
std::vector<Task> BuildPlan(const Options& options);

}  // namespace kestrel::cli

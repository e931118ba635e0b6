// Runs the conversions of a plan on up to N threads, each with a converter of its own.
#pragma once

#include <vector>

#include "cli/options.h"
#include "cli/plan.h"

namespace kestrel::cli {

// Returns the exit status: 0, 1 when any recording was not converted, 130 when stopped.
int RunPlan(const std::vector<Task>& tasks, const Options& options);

}  // namespace kestrel::cli

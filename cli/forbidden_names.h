// The names Windows cannot hold, refused before anything is written there: a user's output
// name or folder as bad usage, a recording's MP4 name as that recording's refusal.
#pragma once

#include <string>

#include "cli/options.h"
#include "cli/plan.h"

namespace kestrel::cli {

// Why Windows cannot hold path, naming it and the component it refuses; "" when it can.
std::string WindowsPathProblem(const std::string& path);
// The output names and folders of the options: false, with error set, for one Windows refuses.
bool CheckWindowsNames(const Options& options, std::string& error);
// Refuses each conversion whose MP4 name, made from its recording's, Windows cannot hold.
void RefuseWindowsForbiddenNames(Plan& plan);

}  // namespace kestrel::cli

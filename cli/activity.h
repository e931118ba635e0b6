// --info's activity: a timeline of the P-frame bytes drawn in block characters, the busy stretches
// and the command that cuts each; the same in the JSON object.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "cli/json.h"
#include "recording/activity.h"

namespace kestrel::cli {

struct ActivityFacts {
    Activity activity;
    std::vector<BusyStretch> busy;
    std::vector<CutSpan> cuts;
};

// The busy stretches and their cuts, for recordings long enough to have a quiet level.
void FindActivity(ActivityFacts& facts);

// The width of a text report: stdout's terminal's, or 80 columns where it is none.
size_t ReportColumns();

// The timeline (columns wide, its label included), its time marks, the stretches and their
// commands, each line ending in "\n"; nothing for a recording shorter than 10 seconds.
std::string ActivityText(const ActivityFacts& facts, const std::string& path, size_t columns);

// "activity" and "busy" (null where the records were not read).
void ActivityJson(Json& object, const ActivityFacts& facts, bool known);

// path as one word of a POSIX shell's command line.
std::string ShellWord(const std::string& path);

}  // namespace kestrel::cli

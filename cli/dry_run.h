// kestrel-convert --dry-run: the plan, each recording with its MP4 and what would become of it,
// printed before (and instead of) touching any file.
#pragma once

#include <string>

#include "cli/options.h"
#include "cli/plan.h"

namespace kestrel::cli {

// Refuses, as its conversion would at once, a task whose recording cannot begin one.
void CheckStart(Task& task);

// "cam1.h264 -> out/cam1.mp4: convert", "...: keep: out/cam1.mp4 exists; left alone".
std::string PlanText(const Task& task);
// The "plan" object of a task, on one line.
std::string PlanJson(const Task& task);

// 1 when the run would refuse a task, leave one out as a collision or fail to read a folder; else 0.
int PlanStatus(const Plan& plan);

// Prints the plan on stdout (text, or --json) and returns PlanStatus.
int RunDryRun(Plan& plan, const Options& options);

}  // namespace kestrel::cli

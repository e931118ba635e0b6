// cli/: kestrel-convert as a library (options, plan, runner, reports, JSON, messages) and its main.
//
// Runs the conversions of a plan on up to N threads, each with a conversion of its own.
#pragma once

#include <string>
#include <vector>

#include "cli/options.h"
#include "cli/plan.h"
#include "cli/report.h"
#include "convert/conversion.h"

namespace kestrel::cli {

// Converts one task (or skips it) and says how it went; host receives its status texts and progress.
// A conversion that cannot start a thread, or runs out of memory, fails; nothing is thrown.
TaskReport RunTask(const Task& task, const Options& options, const StopFlag& stop, ConverterHost& host);

// Converts the plan's tasks and returns the exit status (ExitStatus). Where fewer threads can be
// started than -j asks, the tasks run on those there are.
int RunPlan(const Plan& plan, const Options& options);

}  // namespace kestrel::cli

// Runs the conversions of a plan on up to N threads, each with a conversion of its own.
#pragma once

#include <string>
#include <vector>

#include "cli/options.h"
#include "cli/plan.h"
#include "convert/conversion.h"

namespace kestrel::cli {

// What became of one task of the plan.
struct TaskReport {
    const Task* task = nullptr;
    const char* outcomeName = "skipped";
    ConversionOutcome outcome;
    double seconds = 0;
    std::string error;    // what the user is told; empty when it converted
    bool failed = false;  // counts against the exit status
};

// Converts one task (or skips it) and says how it went; host receives its status texts and progress.
TaskReport RunTask(const Task& task, const Options& options, const StopFlag& stop, ConverterHost& host);

// 0 when every task converted or was skipped as asked, 1 when any failed, 130 when stopped.
int ExitStatus(const std::vector<TaskReport>& reports, bool stopped);

// The closing lines: counts by outcome, the recorded time converted and the wall time, then one
// line for each recording that did not convert, with the reason.
std::vector<std::string> Summary(const std::vector<TaskReport>& reports, double wallSeconds);

// Returns the exit status: 0, 1 when any recording was not converted, 130 when stopped.
int RunPlan(const std::vector<Task>& tasks, const Options& options);

}  // namespace kestrel::cli

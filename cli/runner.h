// cli/: kestrel-convert as a library (options, plan, runner, reports, JSON, messages) and its main.
//
// Runs the conversions of a plan on up to N threads, each with a conversion of its own.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "cli/console.h"
#include "cli/interrupts.h"
#include "cli/manifest.h"
#include "cli/options.h"
#include "cli/plan.h"
#include "cli/report.h"
#include "convert/conversion.h"

namespace kestrel::cli {

// Converts one task (or skips it) and says how it went; host receives its status texts and progress.
// A conversion that cannot start a thread, or runs out of memory, fails; nothing is thrown.
TaskReport RunTask(const Task& task, const Options& options, const StopFlag& stop, ConverterHost& host);

// libavcodec's and libavformat's own messages go through the console while the object lives.
class LogRoute {
public:
    explicit LogRoute(Console& console);
    ~LogRoute();
    LogRoute(const LogRoute&) = delete;
    LogRoute& operator=(const LogRoute&) = delete;
};

// What the conversions of a run share.
struct RunContext {
    const Options& options;
    Console& console;
    Interrupts& interrupts;
    const StopFlag& stop;
    bool lastStatusOnly = false;  // one status line per conversion, printed when it ends
    bool tasksAsTheyCome = false;  // the line a second signal prints is made as each task starts
    Manifest& manifest;             // --manifest: where each converted task's lines go, when open
    std::atomic<bool>& manifestFailed;
};

// Task number index on a slot: its progress, its conversion, then its line or JSON object.
TaskReport RunOnSlot(const RunContext& run, size_t slot, size_t index, const Task& task);

// Starts threads for the slots from first to wanted - 1, as many as can be started; the calling
// thread serves the slots before first.
std::vector<std::thread> StartWorkers(size_t first, size_t wanted, const std::function<void(size_t)>& worker,
                                      Console& console);

// Converts the plan's tasks and returns the exit status (ExitStatus). Where fewer threads can be
// started than -j asks, the tasks run on those there are.
int RunPlan(const Plan& plan, const Options& options);

}  // namespace kestrel::cli

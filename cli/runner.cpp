/*
 * Runs a plan's conversions on a set of slots and turns what became of them into an exit status.
 * RunPlan sets up the shared console, interrupts and manifest, then lets the calling thread and
 * the started workers draw task indices from one atomic counter. Each index goes through
 * RunOnSlot, which wraps RunTask with progress, interrupt bookkeeping and the final message.
 * RunTask builds the request, and Convert turns two kinds of exception into failed outcomes. Tasks
 * drawn after the stop flag is set are still reported, as not converted.
 */
#include "cli/runner.h"

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <new>
#include <system_error>
#include <thread>

#include "cli/console.h"
#include "cli/i18n.h"
#include "cli/problem_text.h"
#include "cli/interrupts.h"
#include "cli/manifest.h"
#include "common/text.h"
#include "convert/conversion.h"
#include "mp4out/part_file.h"
#include "platform/files.h"
#include "platform/paths.h"

extern "C" {
#include <libavutil/log.h>
}

namespace kestrel::cli {

namespace {

// libavcodec's and libavformat's own messages reach stderr through the console while it runs, so
// they neither cut through the progress nor bring their colour codes along. The callback has no
// user pointer, hence the one global.
std::atomic<Console*> g_logConsole{nullptr};

// The library may deliver one output line in several calls, so fragments collect here until a
// newline arrives and the console gets whole lines. Both statics are per thread, which keeps the
// fragments of conversions running side by side apart.
void LogThroughConsole(void* avcl, int level, const char* format, va_list args)
{
    // The library leaves level filtering to the callback, so without this test messages of every
    // level would be printed.
    if (level > av_log_get_level()) return;
    thread_local std::string pending;
    thread_local int printPrefix = 1;
    char text[1024];
    av_log_format_line2(avcl, level, format, args, text, sizeof text, &printPrefix);
    pending += text;
    if (pending.empty() || pending.back() != '\n') return;
    if (Console* console = g_logConsole.load()) console->Err(pending);
    pending.clear();
}

class TaskHost final : public ConverterHost {
public:
    TaskHost(Console& console, const Options& options, size_t slot, bool holdStatus)
        : m_console(console), m_options(options), m_slot(slot), m_bHoldStatus(holdStatus)
    {
    }

    // Trace lines carry the recording's name when several conversions run at once.
    void SetTask(const Task& task) { m_prefix = m_options.jobs > 1 ? task.input + ": " : ""; }

    void SetStatusText(int /*mode*/, const std::string& text) override
    {
        if (m_options.json || m_options.quiet) return;
        // Each new text replaces the one before, so only the last is left for PrintHeld.
        if (m_bHoldStatus) m_held = text;
        else m_console.Out(text);
    }
    // The status line held back until the conversion ended; none when there was none.
    void PrintHeld()
    {
        if (!m_held.empty()) m_console.Out(m_held);
        m_held.clear();
    }
    void Trace(const std::string& line) override { m_console.Err(m_prefix + line); }
    bool TraceEnabled() const override { return m_options.verbose; }
    void OnProgressReport(const ConversionProgress& progress) override { m_console.Update(m_slot, progress); }

private:
    Console& m_console;
    const Options& m_options;
    size_t m_slot;
    bool m_bHoldStatus;
    std::string m_prefix;
    std::string m_held;
};

uint64_t FileSize(const std::string& path)
{
    std::error_code ec;
    uint64_t size = std::filesystem::file_size(platform::FsPath(path), ec);
    return ec ? 0 : size;
}

bool Stands(const std::string& path)
{
    platform::FileInfo info;
    return platform::PathInfo(path, info, false) == 0;
}

// A conversion that threw: a thread it needed could not be started, or memory ran out.
ConversionOutcome Thrown(Problem problem)
{
    ConversionOutcome o;
    o.result = ConversionResult::Failed;
    o.problem = std::move(problem);
    return o;
}

// std::filesystem::filesystem_error derives from std::system_error and so ends in the first
// handler too; exceptions of other types pass through to the caller.
ConversionOutcome Convert(ConversionRequest request, ConverterHost& host)
{
    try {
        return Conversion(std::move(request), host).Run();
    } catch (const std::system_error& e) {
        return Thrown(ThrownProblem(e.code()));
    } catch (const std::bad_alloc&) {
        return Thrown(Problem::OutOfMemory());
    }
}

}  // namespace

LogRoute::LogRoute(Console& console)
{
    // The pointer is set before the callback goes in, so the first message routed here finds its
    // console; the destructor undoes the two in reverse. The console must outlive this object,
    // which RunPlan ensures by declaring the route later.
    g_logConsole = &console;
    av_log_set_callback(LogThroughConsole);
}

LogRoute::~LogRoute()
{
    av_log_set_callback(av_log_default_callback);
    g_logConsole = nullptr;
}

TaskReport RunTask(const Task& task, const Options& options, const StopFlag& stop, ConverterHost& host)
{
    // What a conversion killed hard left beside a kept MP4 would otherwise stay for ever.
    if (task.decision == Decision::Keep) RemoveStaleParts(task.output);
    // The flag is looked at here once more, since it may have been set after RunOnSlot read it.
    if (!task.Converts() || stop) return NotConverted(task);
    TaskReport report;
    report.task = &task;
    if (!options.outputDir.empty()) {
        // The folder's own error (permission denied), not what creating the MP4 in it then says.
        std::error_code ec;
        const std::filesystem::path folder = platform::FsPath(task.output).parent_path();
        // create_directories also returns false when the folder already exists, so only a set
        // error code means failure.
        if (!std::filesystem::create_directories(folder, ec) && ec) {
            report.outcome.result = ConversionResult::Failed;
            report.outcome.problem = Problem::Failure(Message::SystemError, ec.value());
            report.kind = Outcome::Failed;
            report.error = Fmt(_("cannot create the output folder {1}: {2}"), {platform::Utf8(folder), ec.message()});
            report.failed = true;
            return report;
        }
    }
    ConversionRequest request;
    request.inputPath = task.input;
    request.outputPath = task.output;
    request.inName = task.inName;
    request.outName = task.outName;
    request.stop = &stop;
    request.salvage = options.salvage;
    request.faststart = options.faststart;
    // A start of 0 is a real clip from the beginning; only a negative one means no clip.
    request.clip = options.clipFrom >= 0;
    request.clipFrom = options.clipFrom;
    request.clipTo = options.clipTo;
    request.joined = task.joined;
    // Reading the finished MP4 back costs a pass over it: only for those who asked for its hash.
    request.hashOutput = options.json || !options.manifest.empty();
    const auto started = std::chrono::steady_clock::now();
    report.outcome = Convert(std::move(request), host);
    report.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

    const ConversionOutcome& o = report.outcome;
    report.kind = OutcomeOf(o);
    report.error = Explain(task, o);
    // A conversion that was stopped counts as failed here even if its result says Converted.
    report.failed = o.result != ConversionResult::Converted || o.stopped;
    return report;
}

// The caller must join the returned threads: destroying a joinable std::thread ends the process.
// The list may be empty; with first 0 that leaves no slot served, and the caller has to do the
// work itself.
std::vector<std::thread> StartWorkers(size_t first, size_t wanted, const std::function<void(size_t)>& worker,
                                      Console& console)
{
    std::vector<std::thread> threads;
    for (size_t s = first; s < wanted; ++s) {
        try {
            threads.emplace_back(worker, s);
        } catch (const std::system_error& e) {
            // s equals the number of slots already served, counting those before first. With first
            // 1 and a failure at s = 3, slots 0, 1 and 2 run and the text says 3 at once; at s = 1
            // only the calling thread is left.
            console.Err("kestrel-convert: " +
                        (s <= 1 ? Fmt(_("warning: cannot start a thread: {1}; converting one recording at a time"),
                                      {e.code().message()})
                                : Fmt(_("warning: cannot start a thread: {1}; converting {2} at once"),
                                      {e.code().message(), std::to_string(s)})));
            break;
        }
    }
    return threads;
}

namespace {

// --manifest: opened once, before the first conversion; false, said why, when it cannot be used.
bool OpenManifest(const Options& options, const std::vector<Task>& tasks, Manifest& manifest)
{
    if (options.manifest.empty()) return true;
    const Problem problem = manifest.Open(options.manifest, tasks);
    if (!problem) return true;
    // RunPlan has not made its Console yet, so this goes straight to stderr and is escaped here.
    if (std::fprintf(stderr, "kestrel-convert: %s\n", TerminalSafe(ProblemText(problem)).c_str()) < 0) NoteWriteFailure(errno);
    return false;
}

// What became of a task: its JSON line or its message, and a converted one's manifest lines; false,
// said why, when those could not be written.
bool Tell(const TaskReport& r, const Options& options, Console& console, Manifest& manifest)
{
    if (options.json) console.Out(JsonLine(r));
    else if (SaysOnItsOwn(r, options.verbose)) console.Err("kestrel-convert: " + Subject(*r.task) + ": " + r.error);
    if (!manifest.IsOpen() || r.kind != Outcome::Converted) return true;
    const Problem problem = manifest.Add(*r.task, r.outcome);
    if (!problem) return true;
    console.Err("kestrel-convert: " + Subject(*r.task) + ": " + ProblemText(problem));
    return false;
}

}  // namespace

TaskReport RunOnSlot(const RunContext& run, size_t slot, size_t index, const Task& task)
{
    const Options& options = run.options;
    TaskHost host(run.console, options, slot, run.lastStatusOnly);
    const bool converts = task.Converts() && !run.stop;
    const uint64_t size = converts ? FileSize(task.input) : 0;
    if (converts) run.console.Begin(slot, index, task.input, task.output, size, options.faststart);
    host.SetTask(task);
    // In a planned run the interrupt texts were handed over up front, in task order. Otherwise the
    // text is made now, before the conversion, while Stands still tells whether an MP4 was there
    // already.
    if (!run.tasksAsTheyCome) run.interrupts.Running(slot, index);
    else if (converts) run.interrupts.RunningWith(slot, LeftBehindText(task.output, Stands(task.output)));
    TaskReport report = RunTask(task, options, run.stop, host);
    run.interrupts.Idle(slot);
    run.console.Finish(slot, size);
    host.PrintHeld();
    // The flag is only ever raised, so one failed write marks the whole run, whichever thread met
    // it.
    if (!Tell(report, options, run.console, run.manifest)) run.manifestFailed = true;
    return report;
}

int RunPlan(const Plan& plan, const Options& options)
{
    const std::vector<Task>& tasks = plan.tasks;
    const auto started = std::chrono::steady_clock::now();
    StopFlag stop{false};
    uint64_t totalBytes = 0;
    std::vector<std::string> leftBehind;
    for (const Task& t : tasks) {
        totalBytes += t.Converts() ? FileSize(t.input) : 0;
        // Tasks that convert nothing get an empty text, which keeps position i here the text of
        // task i.
        leftBehind.push_back(t.Converts() ? LeftBehindText(t.output, Stands(t.output)) : "");
    }
    Manifest manifest;
    std::atomic<bool> manifestFailed{false};
    if (!OpenManifest(options, tasks, manifest)) return 1;
    // No more slots than tasks, and at least one: -j 8 with 3 tasks gives 3, with no tasks 1.
    const size_t slots = std::max<size_t>(1, std::min<size_t>(static_cast<size_t>(options.jobs), tasks.size()));
    Console console(ChooseProgressStyle(options.progress, options.progressJson, options.quiet), totalBytes, tasks.size(), slots);
    console.OnOutputLost([&stop] { stop = true; });
    Interrupts interrupts(stop, console, std::move(leftBehind), slots);
    LogRoute logRoute(console);

    // Sized once before the threads start: each worker writes only the elements whose index it
    // drew, so no lock is needed, and the joins below make them all visible to the summary.
    std::vector<TaskReport> reports(tasks.size());
    std::atomic<size_t> next{0};
    const RunContext run{options, console, interrupts, stop, false, false, manifest, manifestFailed};
    const std::function<void(size_t)> worker = [&](size_t slot) {
        // The atomic increment gives each index to one worker. After a stop the loop goes on, so
        // the remaining tasks still get their reports.
        for (size_t i = next++; i < tasks.size(); i = next++) reports[i] = RunOnSlot(run, slot, i, tasks[i]);
    };

    std::vector<std::thread> threads = StartWorkers(1, slots, worker, console);
    worker(0);
    for (std::thread& t : threads) t.join();
    console.Done();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    RunEnd end;
    end.signal = interrupts.Signal();
    end.outputClosed = console.OutputClosed();
    end.folderErrors = !plan.folderErrors.empty();
    end.manifestFailed = manifestFailed;
    end.writeError = WriteFailure();
    if (options.progressJson) {
        // For a program that reads the progress: the end as one object, where it read the others.
        console.Err(SummaryJsonLine(reports, plan.folderErrors, wall, ExitStatus(reports, end)));
    } else if (!options.quiet) {
        for (const std::string& line : Summary(reports, plan.folderErrors, wall)) console.Err(line);
    }
    // Printing the summary can itself fail, so the write error is read again before the status is
    // returned.
    end.writeError = WriteFailure();
    return ExitStatus(reports, end);
}

}  // namespace kestrel::cli

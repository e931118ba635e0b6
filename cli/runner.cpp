#include "cli/runner.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <thread>

#include "cli/console.h"
#include "cli/text.h"
#include "convert/conversion.h"

extern "C" {
#include <libavutil/log.h>
}

namespace kestrel::cli {

namespace {

// libavcodec's and libavformat's own messages reach stderr through the console while it runs, so
// they neither cut through the progress nor bring their colour codes along. The callback has no
// user pointer, hence the one global.
std::atomic<Console*> g_logConsole{nullptr};

void LogThroughConsole(void* avcl, int level, const char* format, va_list args)
{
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

class LogRoute {
public:
    explicit LogRoute(Console& console)
    {
        g_logConsole = &console;
        av_log_set_callback(LogThroughConsole);
    }
    ~LogRoute()
    {
        av_log_set_callback(av_log_default_callback);
        g_logConsole = nullptr;
    }
    LogRoute(const LogRoute&) = delete;
    LogRoute& operator=(const LogRoute&) = delete;
};

// Waits for SIGINT and SIGTERM on a thread of its own: the first stops the conversions at their
// next record, the second ends the process at once. SIGWINCH redraws the progress at the new
// width. Every other thread has them blocked.
class InterruptWatcher {
public:
    InterruptWatcher(StopFlag& stop, Console& console) : m_stop(stop), m_console(console)
    {
        sigemptyset(&m_set);
        sigaddset(&m_set, SIGINT);
        sigaddset(&m_set, SIGTERM);
        sigaddset(&m_set, SIGUSR1);
        sigaddset(&m_set, SIGWINCH);
        pthread_sigmask(SIG_BLOCK, &m_set, nullptr);
        m_thread = std::thread([this] { Watch(); });
    }
    ~InterruptWatcher()
    {
        m_bQuit = true;
        pthread_kill(m_thread.native_handle(), SIGUSR1);
        m_thread.join();
        pthread_sigmask(SIG_UNBLOCK, &m_set, nullptr);
    }

private:
    void Watch()
    {
        int interrupts = 0;
        for (;;) {
            int sig = 0;
            if (sigwait(&m_set, &sig) != 0) continue;
            if (sig == SIGUSR1) {
                if (m_bQuit) return;
                continue;
            }
            if (sig == SIGWINCH) {
                m_console.Resized();
                continue;
            }
            if (++interrupts >= 2) _exit(130);
            m_stop = true;
        }
    }

    StopFlag& m_stop;
    Console& m_console;
    sigset_t m_set{};
    std::atomic<bool> m_bQuit{false};
    std::thread m_thread;
};

class TaskHost final : public ConverterHost {
public:
    TaskHost(Console& console, const Options& options, size_t slot) : m_console(console), m_options(options), m_slot(slot) {}

    // Trace lines carry the recording's name when several conversions run at once.
    void SetTask(const Task& task) { m_prefix = m_options.jobs > 1 ? task.input + ": " : ""; }

    void SetStatusText(int /*mode*/, const std::string& text) override
    {
        if (!m_options.json && !m_options.quiet) m_console.Out(text);
    }
    void Trace(const std::string& line) override { m_console.Err(m_prefix + line); }
    bool TraceEnabled() const override { return m_options.verbose; }
    void OnProgressReport(const ConversionProgress& progress) override { m_console.Update(m_slot, progress); }

private:
    Console& m_console;
    const Options& m_options;
    size_t m_slot;
    std::string m_prefix;
};

uint64_t FileSize(const std::string& path)
{
    std::error_code ec;
    uint64_t size = std::filesystem::file_size(path, ec);
    return ec ? 0 : size;
}

const char* OutcomeName(const ConversionOutcome& o)
{
    // A stopped conversion whose file could not be finished is a failure first.
    if (o.stopped && !o.writeFailed) return "stopped";
    switch (o.result) {
    case ConversionResult::Converted: return "converted";
    case ConversionResult::FormatError: return "malformed";
    case ConversionResult::Refused: return "refused";
    case ConversionResult::Failed: return "failed";
    case ConversionResult::ReadError: return "read_error";
    }
    return "failed";
}

std::string OutputName(const Task& task) { return std::filesystem::path(task.output).filename().string(); }

// What the user is told about a conversion that did not simply convert.
std::string Explain(const Task& task, const ConversionOutcome& o)
{
    if (o.writeFailed) return "writing " + task.output + " failed: " + o.reason;
    if (o.stopped && !o.written) return "stopped before its first frame; " + OutputName(task) + " left as it was";
    if (o.stopped) {
        const auto percent = o.totalBytes > 0 ? static_cast<int>(o.bytesRead * 100 / o.totalBytes) : 0;
        return "stopped at " + std::to_string(percent) + "% of the file; " + OutputName(task) + " holds " + ClockText(o.mediaSeconds);
    }
    if (o.result == ConversionResult::FormatError)
        return "malformed record " + std::to_string(o.malformedRecord) + " at byte " + std::to_string(o.malformedOffset) +
               " (recorded time " + ClockText(o.malformedSeconds, true) + "); " + OutputName(task) + " holds what came before it";
    if (o.result != ConversionResult::Converted) return o.reason;
    if (!o.damaged.empty()) {
        std::string text = "salvaged; " + std::to_string(o.damaged.size()) + " damaged stretch" + (o.damaged.size() > 1 ? "es" : "") + " skipped:";
        for (const DamagedStretch& d : o.damaged)
            text += " at byte " + std::to_string(d.offset) + " (recorded time " + ClockText(d.recordedSeconds, true) + "), " +
                    std::to_string(d.length) + " bytes, then " + std::to_string(d.framesSkipped) + " frames to the next key frame;";
        text.pop_back();
        return text;
    }
    return "";
}

// The damaged stretches as a JSON array.
std::string DamageJson(const std::vector<DamagedStretch>& damaged)
{
    std::string json = "[";
    for (const DamagedStretch& d : damaged) {
        char item[200];
        std::snprintf(item, sizeof item, "%s{\"offset\":%llu,\"length\":%llu,\"time\":%.3f,\"frames_skipped\":%lld}",
                      json.size() > 1 ? "," : "", static_cast<unsigned long long>(d.offset),
                      static_cast<unsigned long long>(d.length), d.recordedSeconds, static_cast<long long>(d.framesSkipped));
        json += item;
    }
    return json + "]";
}

std::string JsonLine(const TaskReport& r)
{
    const ConversionOutcome& o = r.outcome;
    char numbers[320];
    int n = std::snprintf(numbers, sizeof numbers,
                          "\"video_packets\":%lld,\"audio_packets\":%lld,\"media_duration\":%.3f,\"seconds\":%.3f,"
                          "\"position\":%llu",
                          static_cast<long long>(o.videoPackets), static_cast<long long>(o.audioPackets), o.mediaSeconds,
                          r.seconds, static_cast<unsigned long long>(o.bytesRead));
    if (o.result == ConversionResult::FormatError && n > 0 && static_cast<size_t>(n) < sizeof numbers)
        std::snprintf(numbers + n, sizeof numbers - static_cast<size_t>(n),
                      ",\"malformed_record\":%lld,\"malformed_offset\":%llu,\"malformed_time\":%.3f",
                      static_cast<long long>(o.malformedRecord), static_cast<unsigned long long>(o.malformedOffset),
                      o.malformedSeconds);
    return "{" + JsonPathField("input", r.task->input).substr(1) + JsonPathField("output", r.task->output) +
           ",\"outcome\":" + JsonString(r.outcomeName) + "," + numbers +
           (r.outcome.damaged.empty() ? "" : ",\"damaged\":" + DamageJson(r.outcome.damaged)) + ",\"error\":" + JsonString(r.error) + "}";
}

}  // namespace

TaskReport RunTask(const Task& task, const Options& options, const StopFlag& stop, ConverterHost& host)
{
    TaskReport report;
    report.task = &task;
    report.error = task.skipReason;
    report.outcomeName = task.skipOutcome;
    if (report.error.empty() && stop) report.error = "stopped before it started";
    if (!report.error.empty()) {
        report.failed = task.skipFails || stop;
        return report;
    }
    if (!options.outputDir.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(std::filesystem::path(task.output).parent_path(), ec);
    }
    ConversionRequest request;
    request.inputPath = task.input;
    request.outputPath = task.output;
    request.inName = task.inName;
    request.outName = task.outName;
    request.stop = &stop;
    request.salvage = options.salvage;
    request.faststart = options.faststart;
    request.clip = options.clipFrom >= 0;
    request.clipFrom = options.clipFrom;
    request.clipTo = options.clipTo;
    request.joined = task.joined;
    const auto started = std::chrono::steady_clock::now();
    report.outcome = Conversion(std::move(request), host).Run();
    report.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

    const ConversionOutcome& o = report.outcome;
    report.outcomeName = OutcomeName(o);
    report.error = Explain(task, o);
    report.failed = o.result != ConversionResult::Converted || o.stopped;
    return report;
}

int ExitStatus(const std::vector<TaskReport>& reports, bool stopped)
{
    if (stopped) return 130;
    bool salvaged = false;
    for (const TaskReport& r : reports) {
        if (r.failed) return 1;
        salvaged = salvaged || !r.outcome.damaged.empty();
    }
    return salvaged ? 3 : 0;
}

std::vector<std::string> Summary(const std::vector<TaskReport>& reports, double wallSeconds)
{
    static const char* const kOrder[] = {"converted", "malformed", "stopped", "refused", "failed", "skipped"};
    std::map<std::string, size_t> counts;
    double recorded = 0;
    for (const TaskReport& r : reports) {
        ++counts[r.outcomeName];
        if (r.outcome.written) recorded += r.outcome.mediaSeconds;
    }
    std::string line;
    for (const char* name : kOrder)
        if (counts[name] > 0) line += (line.empty() ? "" : ", ") + std::to_string(counts[name]) + " " + name;
    char tail[96];
    std::snprintf(tail, sizeof tail, "; %s of recordings in %.*f s", ClockText(recorded).c_str(), wallSeconds < 10 ? 2 : 1,
                  wallSeconds);
    std::vector<std::string> lines{line + tail};
    // What did not convert, again, where the scroll cannot hide it.
    for (const TaskReport& r : reports)
        if (r.failed) lines.push_back("  " + r.task->input + " (" + r.outcomeName + "): " + r.error);
    return lines;
}

int RunPlan(const std::vector<Task>& tasks, const Options& options)
{
    const auto started = std::chrono::steady_clock::now();
    StopFlag stop{false};
    uint64_t totalBytes = 0;
    for (const Task& t : tasks) totalBytes += t.skipReason.empty() ? FileSize(t.input) : 0;
    const bool showProgress = options.progress == 1 || (options.progress == -1 && isatty(STDERR_FILENO) != 0);
    const size_t slots = std::max<size_t>(1, std::min<size_t>(static_cast<size_t>(options.jobs), tasks.size()));
    Console console(showProgress && !options.quiet, totalBytes, tasks.size(), slots);
    console.OnOutputClosed([&stop] { stop = true; });
    InterruptWatcher watcher(stop, console);
    LogRoute logRoute(console);

    std::vector<TaskReport> reports(tasks.size());
    std::atomic<size_t> next{0};
    auto worker = [&](size_t slot) {
        TaskHost host(console, options, slot);
        for (size_t i = next++; i < tasks.size(); i = next++) {
            const Task& task = tasks[i];
            const bool converts = task.skipReason.empty() && !stop;
            const uint64_t size = converts ? FileSize(task.input) : 0;
            if (converts) console.Begin(slot, std::filesystem::path(task.input).filename().string(), size);
            host.SetTask(task);
            reports[i] = RunTask(task, options, stop, host);
            console.Finish(slot, size);
            const TaskReport& r = reports[i];
            if (options.json) console.Out(JsonLine(r));
            else if (!r.error.empty()) console.Err("kestrel-convert: " + task.input + ": " + r.error);
        }
    };

    std::vector<std::thread> threads;
    for (size_t s = 1; s < slots; ++s) threads.emplace_back(worker, s);
    worker(0);
    for (std::thread& t : threads) t.join();
    console.Done();
    if (!options.quiet) {
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        for (const std::string& line : Summary(reports, wall)) console.Err(line);
    }
    return ExitStatus(reports, stop);
}

}  // namespace kestrel::cli

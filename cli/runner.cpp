#include "cli/runner.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include "cli/console.h"
#include "convert/converter.h"
#include "convert/naming.h"

namespace kestrel::cli {

namespace {

// The converters that are running now, so an interrupt can stop every one of them.
class StopSwitch {
public:
    void Add(Converter* c)
    {
        std::lock_guard lock(m_mutex);
        m_active.push_back(c);
        if (m_bStopped) c->State().m_bRunning = 0;
    }
    void Remove(Converter* c)
    {
        std::lock_guard lock(m_mutex);
        std::erase(m_active, c);
    }
    void StopAll()
    {
        std::lock_guard lock(m_mutex);
        m_bStopped = true;
        for (Converter* c : m_active) c->State().m_bRunning = 0;
    }
    bool Stopped()
    {
        std::lock_guard lock(m_mutex);
        return m_bStopped;
    }

private:
    std::mutex m_mutex;
    std::vector<Converter*> m_active;
    bool m_bStopped = false;
};

// Waits for SIGINT and SIGTERM on a thread of its own: the first stops the conversions at their
// next record, the second ends the process at once. Every other thread has them blocked.
class InterruptWatcher {
public:
    explicit InterruptWatcher(StopSwitch& stop) : m_stop(stop)
    {
        sigemptyset(&m_set);
        sigaddset(&m_set, SIGINT);
        sigaddset(&m_set, SIGTERM);
        sigaddset(&m_set, SIGUSR1);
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
            if (++interrupts >= 2) _exit(130);
            m_stop.StopAll();
        }
    }

    StopSwitch& m_stop;
    sigset_t m_set{};
    std::atomic<bool> m_bQuit{false};
    std::thread m_thread;
};

class TaskHost final : public ConverterHost {
public:
    TaskHost(Console& console, const Options& options, size_t slot) : m_console(console), m_options(options), m_slot(slot) {}

    void SetStatusText(int /*mode*/, const std::string& text) override
    {
        if (!m_options.json && !m_options.quiet) m_console.Out(text);
    }
    void Trace(const std::string& line) override { m_console.Err(line); }
    bool TraceEnabled() const override { return m_options.verbose; }
    void OnProgress(uint64_t bytesRead, uint64_t /*totalBytes*/) override { m_console.Update(m_slot, bytesRead); }
    void OnOutcome(const ConversionOutcome& outcome) override { m_outcome = outcome; }

    ConversionOutcome m_outcome;

private:
    Console& m_console;
    const Options& m_options;
    size_t m_slot;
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
    }
    return "failed";
}

std::string JsonLine(const Task& task, const char* outcome, const ConversionOutcome& o, double seconds,
                     const std::string& error)
{
    char numbers[160];
    std::snprintf(numbers, sizeof numbers,
                  "\"video_packets\":%lld,\"audio_packets\":%lld,\"media_duration\":%.3f,\"seconds\":%.3f",
                  static_cast<long long>(o.videoPackets), static_cast<long long>(o.audioPackets), o.mediaSeconds, seconds);
    return "{\"input\":" + JsonString(task.input) + ",\"output\":" + JsonString(task.output) +
           ",\"outcome\":" + JsonString(outcome) + "," + numbers + ",\"error\":" + JsonString(error) + "}";
}

}  // namespace

int RunPlan(const std::vector<Task>& tasks, const Options& options)
{
    StopSwitch stop;
    InterruptWatcher watcher(stop);
    uint64_t totalBytes = 0;
    for (const Task& t : tasks) totalBytes += t.skipReason.empty() ? FileSize(t.input) : 0;
    const bool showProgress = options.progress == 1 || (options.progress == -1 && isatty(STDERR_FILENO) != 0);
    const size_t slots = std::max<size_t>(1, std::min<size_t>(static_cast<size_t>(options.jobs), tasks.size()));
    Console console(showProgress && !options.quiet, totalBytes, tasks.size(), slots);

    std::atomic<size_t> next{0};
    std::atomic<bool> anyFailed{false};

    auto worker = [&](size_t slot) {
        TaskHost host(console, options, slot);
        Converter converter(host);
        ConverterState& state = converter.State();
        for (size_t i = next++; i < tasks.size(); i = next++) {
            const Task& task = tasks[i];
            ConversionOutcome none;
            std::string error = task.skipReason;
            const char* outcome = "skipped";
            if (error.empty() && stop.Stopped()) error = "stopped before it started";
            if (!error.empty()) {
                if (task.collision || stop.Stopped()) anyFailed = true;
                if (options.json) console.Out(JsonLine(task, outcome, none, 0, error));
                else console.Err("kestrel-convert: " + task.input + ": " + error);
                console.Finish(slot, 0);
                continue;
            }
            if (!options.outputDir.empty()) {
                std::error_code ec;
                std::filesystem::create_directories(std::filesystem::path(task.output).parent_path(), ec);
            }
            CopyDisplayName(state.m_szInName, task.inName);
            CopyDisplayName(state.m_szOutName, task.outName);
            state.m_nMode = 0;
            state.m_bRunning = 1;
            host.m_outcome = ConversionOutcome{};
            console.Begin(slot, task.inName);
            stop.Add(&converter);
            const auto started = std::chrono::steady_clock::now();
            converter.ConvertFile(task.input.c_str(), task.output.c_str());
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            stop.Remove(&converter);
            state.m_bRunning = 0;
            console.Finish(slot, FileSize(task.input));

            const ConversionOutcome& o = host.m_outcome;
            outcome = OutcomeName(o);
            if (o.result == ConversionResult::FormatError) error = "malformed record; the MP4 holds what came before it";
            else if (o.writeFailed) error = "writing " + task.output + " failed: " + o.reason;
            else if (o.result != ConversionResult::Converted) error = o.reason;
            if (o.result != ConversionResult::Converted || o.stopped) anyFailed = true;
            if (options.json) console.Out(JsonLine(task, outcome, o, seconds, error));
            else if (!error.empty()) console.Err("kestrel-convert: " + task.input + ": " + error);
        }
    };

    std::vector<std::thread> threads;
    for (size_t s = 1; s < slots; ++s) threads.emplace_back(worker, s);
    worker(0);
    for (std::thread& t : threads) t.join();
    console.Done();

    if (stop.Stopped()) return 130;
    return anyFailed ? 1 : 0;
}

}  // namespace kestrel::cli

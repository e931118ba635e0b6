#include "cli/watch.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "cli/console.h"
#include "cli/i18n.h"
#include "cli/problem_text.h"
#include "cli/interrupts.h"
#include "cli/manifest.h"
#include "cli/options.h"
#include "cli/report.h"
#include "cli/runner.h"
#include "cli/watch_folder.h"
#include "cli/watch_queue.h"
#include "cli/watch_ready.h"

namespace kestrel::cli {

namespace {

double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// How often the folders are scanned: often enough for the settle interval, never busily.
double ScanPeriod(double settle) { return std::clamp(settle / 4, 0.25, 5.0); }

// Hands each ready recording to the conversions; those whose earlier conversion runs wait.
void Dispatch(ReadyFiles& ready, FolderWatch& watch, ConversionQueue& conversions, double now)
{
    for (const std::string& path : ready.TakeReady(now)) {
        Task task;
        const size_t slash = path.rfind('/');
        if (!conversions.Plan(path, watch.OutputDirOf(path.substr(0, slash)), task)) {
            ready.Again(path);
            continue;
        }
        if (!task.input.empty()) conversions.Push(std::move(task));
    }
}

}  // namespace

int RunWatch(const Options& options)
{
    const size_t slots = static_cast<size_t>(std::max(1, options.jobs));
    Console console(ProgressStyle::None, 0, 0, slots);
    StopFlag intake{false};
    StopFlag stop{false};
    std::atomic<FolderWatch*> watching{nullptr};
    console.OnOutputLost([&] {
        stop = true;
        intake = true;
        if (FolderWatch* w = watching.load()) w->Wake();
    });
    // The first signal only ends the intake: the running conversions finish their MP4s.
    Interrupts interrupts(intake, console, {}, slots);
    LogRoute logRoute(console);
    ReadyFiles ready(options.settleSeconds);
    const double period = ScanPeriod(options.settleSeconds);
    FolderWatch watch(options, period, ready, console);
    watching = &watch;
    if (!watch.Start()) {
        console.Err("kestrel-convert: " + watch.Failure());
        return 1;
    }
    // For the journal, and for whoever waits for the watch to begin: from here on no write is missed.
    if (!options.quiet)
        console.Err("kestrel-convert: " +
                    Fmt(_("watching {1}: a recording is converted once it is closed after writing, or unchanged for {2} s "
                          "where its writes are not seen"),
                        {watch.Root(), SecondsText(options.settleSeconds)}));
    Manifest manifest;
    std::atomic<bool> manifestFailed{false};
    if (!options.manifest.empty()) {
        // The recordings are not known yet: a name of theirs or of their MP4s could come to be one.
        const Problem problem = IsRecordingName(options.manifest) || IsMp4Name(options.manifest)
                                    ? Problem::Refusal(Message::ManifestMayBecomeOne).WithPath(options.manifest)
                                    : manifest.Open(options.manifest, {});
        if (problem) {
            console.Err("kestrel-convert: " + ProblemText(problem));
            return 1;
        }
    }
    const RunContext run{options, console, interrupts, stop, true, true, manifest, manifestFailed};
    ConversionQueue conversions(run);
    const std::function<void(size_t)> worker = [&](size_t slot) { conversions.Work(slot); };
    std::vector<std::thread> threads = StartWorkers(0, slots, worker, console);

    double lastForget = -1e9;
    while (!intake && watch.Failure().empty()) {
        const double now = Now();
        watch.Scan(now);
        if (now - lastForget >= period) {
            conversions.ForgetGone();
            lastForget = now;
        }
        Dispatch(ready, watch, conversions, Now());
        if (threads.empty()) conversions.WorkHere(intake);
        watch.Wait(250);
    }
    conversions.Close();
    for (std::thread& t : threads) t.join();
    if (!watch.Failure().empty()) console.Err("kestrel-convert: " + watch.Failure());
    RunEnd end;
    end.outputClosed = console.OutputClosed();
    end.writeError = WriteFailure();
    end.folderErrors = !watch.Failure().empty();
    end.manifestFailed = manifestFailed;
    // A recording that failed is said in its line, and no summary follows: a watch of months has
    // no end worth counting up to. The status is the watch's own.
    return ExitStatus({}, end);
}

}  // namespace kestrel::cli

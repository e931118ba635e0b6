#include "cli/watch.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "cli/console.h"
#include "cli/i18n.h"
#include "cli/interrupts.h"
#include "cli/plan.h"
#include "cli/report.h"
#include "cli/runner.h"
#include "cli/watch_ready.h"
#include "convert/jobs.h"
#include "platform/files.h"
#include "platform/folder_watch.h"
#include "platform/paths.h"

namespace kestrel::cli {

namespace {

double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

std::string SecondsText(double seconds)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", seconds);
    return text;
}

// The folders watched, the changes they report and the scans that cover what those miss.
class FolderWatch {
public:
    FolderWatch(const Options& options, double scanPeriod, ReadyFiles& ready, Console& console)
        : m_options(options), m_root(options.watchDir), m_period(scanPeriod), m_ready(ready), m_console(console),
          m_changes(IsRecordingFileName)
    {
        // A drive's root ("C:\\") keeps its separator.
        while (m_root.size() > 1 && platform::IsSeparator(m_root.back()) &&
               !(platform::IsSeparator('\\') && m_root[m_root.size() - 2] == ':'))
            m_root.pop_back();
    }
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;

    const std::string& Root() const { return m_root; }
    // Why the watch cannot go on; "" while it can.
    const std::string& Failure() const { return m_failure; }

    bool Start();
    // Waits up to ms for changes and feeds them to the ready files.
    void Wait(int ms);
    // From any thread: the wait returns at once.
    void Wake() { m_changes.Wake(); }
    // Scans the folders that are due.
    void Scan(double now);
    // Where the MP4s of the recordings of folder go; empty: beside them.
    std::string OutputDirOf(const std::string& folder) const;

private:
    void Note(const std::string& line)
    {
        if (!m_options.quiet) m_console.Err("kestrel-convert: " + line);
    }
    void AddFolder(const std::string& folder, const std::string& rel);
    void AddWatch(const std::string& folder);
    void DropFolder(const std::string& folder);
    void ScanFolder(const std::string& folder, double now);
    void OnChange(const platform::FolderChange& change);

    struct Folder {
        std::string rel;          // its path below the root
        bool eventsSeen = false;  // watched on a local file system: its writes are reported
        double lastScan = -1e18;
        double frequentUntil = -1;  // scanned every period until then; -1: from its first scan on
    };
    bool Due(Folder& folder, double now) const;

    const Options& m_options;
    std::string m_root;
    const double m_period;
    ReadyFiles& m_ready;
    Console& m_console;
    platform::FolderChanges m_changes;
    bool m_bChanges = false;  // the system reports changes
    bool m_bLimitSaid = false;
    std::map<std::string, Folder> m_folders;
    std::set<std::string> m_unreadable;         // subfolders said to be unreadable
    std::string m_failure;
};

bool FolderWatch::Start()
{
    std::error_code ec;
    const bool isFolder = std::filesystem::is_directory(platform::FsPath(m_root), ec);
    FindRecordings(m_root, &ec);
    if (!isFolder || ec) {
        const std::string why = ec ? ec.message() : std::strerror(ENOTDIR);
        m_failure = Fmt(_("cannot watch folder {1}: {2}"), {m_root, why});
        return false;
    }
    const int opened = m_changes.Open(m_options.recursive);
    m_bChanges = opened == 0;
    if (!m_bChanges) {
        // The limit of inotify instances: scans alone still find every recording, only later.
        Note(Fmt(_("warning: cannot watch for changes ({1}): recordings count as complete once unchanged for {2} s"),
                 {platform::ErrorText(-opened), SecondsText(m_options.settleSeconds)}));
    }
    if (platform::OnNetworkFileSystem(m_root))
        Note(Fmt(_("note: {1} is on a network file system: a recording there counts as complete once its size and time "
                   "have not changed for {2} s"),
                 {m_root, SecondsText(m_options.settleSeconds)}));
    AddFolder(m_root, "");
    return true;
}

void FolderWatch::AddWatch(const std::string& folder)
{
    if (!m_bChanges) return;
    const int added = m_changes.Add(folder);
    if (added == 0) {
        m_folders[folder].eventsSeen = !platform::OnNetworkFileSystem(folder);
        return;
    }
    if ((added == -ENOSPC || added == -ENOMEM) && !m_bLimitSaid) {
        m_bLimitSaid = true;
        Note(Fmt(_("warning: the limit of watched folders is reached (fs.inotify.max_user_watches): {1} and the folders "
                   "after it count a recording as complete once unchanged for {2} s"),
                 {folder, SecondsText(m_options.settleSeconds)}));
    }
}

void FolderWatch::AddFolder(const std::string& folder, const std::string& rel)
{
    if (!m_folders.emplace(folder, Folder{rel}).second) return;
    // The watch comes before the scan, so nothing written in between goes unseen.
    AddWatch(folder);
    if (!m_options.recursive) return;
    for (const std::string& sub : Subfolders(folder)) AddFolder(folder + "/" + sub, JoinFolder(rel, sub));
}

void FolderWatch::DropFolder(const std::string& folder)
{
    for (auto it = m_folders.begin(); it != m_folders.end();) {
        const bool below = it->first == folder || it->first.rfind(folder + "/", 0) == 0;
        if (below) {
            m_ready.ScanOver(it->first, {});
            m_changes.Remove(it->first);
        }
        it = below ? m_folders.erase(it) : std::next(it);
    }
}

std::string FolderWatch::OutputDirOf(const std::string& folder) const
{
    if (m_options.outputDir.empty()) return "";
    const auto it = m_folders.find(folder);
    return JoinFolder(m_options.outputDir, it == m_folders.end() ? std::string() : it->second.rel);
}

void FolderWatch::ScanFolder(const std::string& folder, double now)
{
    std::error_code ec;
    const std::vector<std::string> names = FindRecordings(folder, &ec);
    if (ec && folder == m_root) {
        m_failure = Fmt(_("cannot read the watched folder {1}: {2}"), {m_root, ec.message()});
        return;
    }
    if (ec) {
        if (m_unreadable.insert(folder).second) Note(Fmt(_("cannot read folder {1}: {2}"), {folder, ec.message()}));
        return;
    }
    m_unreadable.erase(folder);
    std::set<std::string> seen;
    for (const std::string& name : names) {
        const std::string path = folder + "/" + name;
        FileStamp stamp;
        if (!platform::FileStampOf(path, stamp.size, stamp.mtimeNs)) continue;
        seen.insert(path);
        m_ready.Scanned(path, stamp, now);
    }
    m_ready.ScanOver(folder, seen);
}

// A folder whose writes are reported needs its scans only for what was there before its watch
// (until that has had time to settle) and as a safety net; any other is scanned every period.
bool FolderWatch::Due(Folder& folder, double now) const
{
    constexpr double kSafetyNet = 60;
    if (folder.frequentUntil < 0) folder.frequentUntil = now + m_options.settleSeconds + 2 * m_period;
    const double every = !folder.eventsSeen || now < folder.frequentUntil ? m_period : kSafetyNet;
    if (now - folder.lastScan < every) return false;
    folder.lastScan = now;
    return true;
}

void FolderWatch::Scan(double now)
{
    std::vector<std::string> folders;
    for (auto& [folder, state] : m_folders)
        if (Due(state, now)) folders.push_back(folder);
    for (const std::string& folder : folders) {
        std::error_code ec;
        // A subfolder that went without an event (a network share) is forgotten.
        if (folder != m_root && !std::filesystem::is_directory(std::filesystem::symlink_status(platform::FsPath(folder), ec))) {
            DropFolder(folder);
            continue;
        }
        ScanFolder(folder, now);
        if (!m_failure.empty()) return;
        if (m_options.recursive)
            for (const std::string& sub : Subfolders(folder)) AddFolder(folder + "/" + sub, JoinFolder(m_folders[folder].rel, sub));
    }
}

void FolderWatch::OnChange(const platform::FolderChange& change)
{
    using Kind = platform::FolderChange::Kind;
    if (change.kind == Kind::Lost) {
        m_ready.EventsLost();
        for (auto& [folder, state] : m_folders) state.frequentUntil = -1;
        return;
    }
    if (m_folders.count(change.folder) == 0) return;
    if (change.kind == Kind::FolderGone) {
        if (change.folder == m_root) m_failure = Fmt(_("the watched folder {1} was removed or moved away"), {m_root});
        else DropFolder(change.folder);
        return;
    }
    const std::string path = change.folder + "/" + change.name;
    if (change.kind == Kind::FolderAdded) {
        if (m_options.recursive) AddFolder(path, JoinFolder(m_folders[change.folder].rel, change.name));
    } else if (change.kind == Kind::Removed && change.isFolder) {
        DropFolder(path);
    } else if (change.kind == Kind::Removed) {
        m_ready.Gone(path);
    } else if (change.kind == Kind::Complete) {
        m_ready.Complete(path);
    } else if (change.kind == Kind::Writing) {
        m_ready.Writing(path);
    } else if (change.kind == Kind::Changed) {
        // Scanned every period again until the change has had time to settle.
        m_folders[change.folder].frequentUntil = -1;
    }
}

void FolderWatch::Wait(int ms)
{
    m_changes.Wait(ms, [this](const platform::FolderChange& change) { OnChange(change); });
}

// The conversions waiting and running, and the MP4s this run wrote. Nothing is kept of a
// conversion once its line is out, so a watch of months does not grow with what it converted.
class Conversions {
public:
    explicit Conversions(const RunContext& run) : m_run(run) {}

    // The task for an arrival of input; false when its earlier conversion still runs.
    bool Plan(const std::string& input, const std::string& outputDir, Task& task);
    void Push(Task task);
    // Serves slot until Close: converts the tasks pushed, one at a time.
    void Work(size_t slot);
    // Converts what is waiting on the calling thread until intake ends; for a run without threads.
    void WorkHere(const StopFlag& intake);
    // The conversions running finish; those waiting are dropped, to be found again at the next start.
    void Close();
    // Forgets the MP4s of recordings that are gone: one of that name arriving later is new.
    void ForgetGone();

private:
    bool Pop(size_t& index, bool wait);
    void Run(size_t slot, size_t index);

    const RunContext& m_run;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    size_t m_nNext = 0;
    std::map<size_t, Task> m_tasks;  // waiting and running; a map never moves them
    std::deque<size_t> m_waiting;
    std::set<std::string> m_busyInputs;
    std::map<std::string, std::string> m_outputs;  // MP4 -> the recording that writes or wrote it
    bool m_bClosed = false;
};

bool Conversions::Plan(const std::string& input, const std::string& outputDir, Task& task)
{
    Options one = m_run.options;
    one.paths = {input};
    one.outputDir = outputDir;
    one.noOverwrite = true;
    kestrel::cli::Plan plan = BuildPlan(one);
    if (plan.tasks.size() != 1) return true;
    task = std::move(plan.tasks.front());
    std::lock_guard lock(m_mutex);
    if (m_busyInputs.count(input) > 0) return false;
    const auto writer = m_outputs.find(task.output);
    if (writer != m_outputs.end() && writer->second != input) {
        task.decision = Decision::Collision;
        task.reason = Fmt(_("would write the same MP4 as {1}; not converted"), {writer->second});
    } else if (writer != m_outputs.end() && task.decision == Decision::Keep) {
        // This run's own MP4 of an earlier arrival: the recording came again, so it is made again.
        task.decision = Decision::Convert;
        task.reason.clear();
    }
    return true;
}

void Conversions::Push(Task task)
{
    {
        std::lock_guard lock(m_mutex);
        if (task.Converts()) {
            m_busyInputs.insert(task.input);
            m_outputs[task.output] = task.input;
        }
        m_tasks.emplace(m_nNext, std::move(task));
        m_waiting.push_back(m_nNext++);
    }
    m_cv.notify_one();
}

bool Conversions::Pop(size_t& index, bool wait)
{
    std::unique_lock lock(m_mutex);
    if (wait) m_cv.wait(lock, [this] { return m_bClosed || !m_waiting.empty(); });
    if (m_waiting.empty()) return false;
    index = m_waiting.front();
    m_waiting.pop_front();
    return true;
}

void Conversions::Run(size_t slot, size_t index)
{
    const Task* task = nullptr;
    {
        std::lock_guard lock(m_mutex);
        task = &m_tasks.at(index);
    }
    RunOnSlot(m_run, slot, index, *task);
    std::lock_guard lock(m_mutex);
    m_busyInputs.erase(task->input);
    m_tasks.erase(index);
}

void Conversions::Work(size_t slot)
{
    size_t index = 0;
    while (Pop(index, true)) Run(slot, index);
}

void Conversions::WorkHere(const StopFlag& intake)
{
    size_t index = 0;
    while (!intake && Pop(index, false)) Run(0, index);
}

void Conversions::Close()
{
    {
        std::lock_guard lock(m_mutex);
        m_bClosed = true;
        for (size_t index : m_waiting) {
            m_busyInputs.erase(m_tasks.at(index).input);
            m_tasks.erase(index);
        }
        m_waiting.clear();
    }
    m_cv.notify_all();
}

void Conversions::ForgetGone()
{
    std::lock_guard lock(m_mutex);
    for (auto it = m_outputs.begin(); it != m_outputs.end();) {
        platform::FileInfo info;
        const bool gone = m_busyInputs.count(it->second) == 0 && platform::PathInfo(it->second, info, false) == -ENOENT;
        it = gone ? m_outputs.erase(it) : std::next(it);
    }
}

// How often the folders are scanned: often enough for the settle interval, never busily.
double ScanPeriod(double settle) { return std::clamp(settle / 4, 0.25, 5.0); }

// Hands each ready recording to the conversions; those whose earlier conversion runs wait.
void Dispatch(ReadyFiles& ready, FolderWatch& watch, Conversions& conversions, double now)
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
        std::string error;
        if (IsRecordingName(options.manifest) || IsMp4Name(options.manifest))
            error = Fmt(_("cannot use the manifest {1}: a recording or an MP4 could come to have its name"),
                        {options.manifest});
        else
            manifest.Open(options.manifest, {}, error);
        if (!error.empty()) {
            console.Err("kestrel-convert: " + error);
            return 1;
        }
    }
    const RunContext run{options, console, interrupts, stop, true, true, manifest, manifestFailed};
    Conversions conversions(run);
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

#include "cli/plan.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <system_error>

#include "cli/i18n.h"
#include "cli/problem_text.h"
#include "convert/folder_listing.h"
#include "convert/naming.h"
#include "mp4out/incomplete_mark.h"
#include "platform/files.h"
#include "recording/clip_plan.h"

namespace fs = std::filesystem;

namespace kestrel::cli {

namespace {

using Identity = std::pair<uint64_t, uint64_t>;

// Only a hint for a folder without recordings of its own: a subfolder that cannot be read gives none.
bool HasRecordingsBelow(const std::string& folder)
{
    for (const std::string& sub : Subfolders(folder)) {
        const std::string path = folder + "/" + sub;
        if (!FindRecordings(path).empty() || HasRecordingsBelow(path)) return true;
    }
    return false;
}

void AddFolderError(const std::string& folder, const std::error_code& ec, Inputs& inputs)
{
    inputs.folderErrors.push_back({folder, ec.message()});
    inputs.warnings.push_back(Fmt(_("cannot read folder {1}: {2}"), {folder, ec.message()}));
}

void AddFolder(const Options& options, const std::string& folder, const std::string& rel, Inputs& inputs)
{
    const std::string outdir = options.outputDir.empty() ? std::string() : JoinFolder(options.outputDir, rel);
    std::error_code ec;
    for (const std::string& name : FindRecordings(folder, &ec)) inputs.items.push_back({folder + "/" + name, outdir, true, rel});
    std::vector<std::string> subs;
    if (!ec && options.recursive) subs = Subfolders(folder, &ec);
    if (ec) AddFolderError(folder, ec, inputs);
    for (const std::string& sub : subs) AddFolder(options, folder + "/" + sub, JoinFolder(rel, sub), inputs);
}

bool IdentityOf(const std::string& path, bool followLink, Identity& id)
{
    platform::FileInfo info;
    if (platform::PathInfo(path, info, followLink) != 0) return false;
    id = {info.device, info.index};
    return true;
}

// The path as a name: its folder resolved, its last part not, since a link there is replaced as a
// name when an MP4 is written.
std::string NameKey(const std::string& path)
{
    std::error_code ec;
    const fs::path p = fs::absolute(platform::FsPath(path), ec).lexically_normal();
    return platform::Utf8(fs::weakly_canonical(p.parent_path(), ec) / p.filename());
}

void DropDuplicates(Inputs& inputs)
{
    std::map<Identity, std::string> seen;
    std::vector<Inputs::Item> kept;
    for (Inputs::Item& item : inputs.items) {
        Identity id;
        if (IdentityOf(item.path, true, id)) {
            auto [it, fresh] = seen.emplace(id, item.path);
            if (!fresh) {
                inputs.warnings.push_back(
                    Fmt(_("warning: {1} is the same recording as {2}; it is converted once"), {item.path, it->second}));
                continue;
            }
        }
        kept.push_back(std::move(item));
    }
    inputs.items = std::move(kept);
}

// Why the task must not run because of other tasks of the plan; "" when it may.
struct PlanCheck {
    std::set<std::string> inputNames;
    std::map<Identity, std::string> inputIds;
    std::map<std::string, std::string> writers;

    explicit PlanCheck(const std::vector<Task>& tasks)
    {
        for (const Task& t : tasks) {
            inputNames.insert(NameKey(t.input));
            Identity id;
            if (IdentityOf(t.input, true, id)) inputIds.emplace(id, t.input);
        }
    }
    void Check(Task& task)
    {
        Identity id;
        const std::string key = NameKey(task.output);
        const bool replacesInput = inputNames.count(key) > 0 || (IdentityOf(task.output, false, id) && inputIds.count(id) > 0);
        if (replacesInput) {
            task.decision = Decision::Refuse;
            task.reason = Fmt(_("its MP4 {1} would replace a recording of this run"), {task.output});
            return;
        }
        auto [it, fresh] = writers.emplace(key, task.input);
        if (!fresh) {
            task.decision = Decision::Collision;
            task.reason = Fmt(_("would write the same MP4 as {1}; not converted"), {it->second});
        }
    }
};

}  // namespace

std::string JoinFolder(const std::string& dir, const std::string& rel)
{
    if (dir.empty() || rel.empty()) return dir + rel;
    return dir + "/" + rel;
}

std::vector<std::string> Subfolders(const std::string& folder, std::error_code* error)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(platform::FsPath(folder), ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code kindError;
        if (it->is_symlink(kindError) || !it->is_directory(kindError)) continue;
        names.push_back(platform::Utf8(it->path().filename()));
    }
    if (error != nullptr) *error = ec;
    std::sort(names.begin(), names.end(), RecordingNameLess);
    return names;
}

const char* DecisionName(Decision decision)
{
    switch (decision) {
    case Decision::Convert: return "convert";
    case Decision::Keep: return "keep";
    case Decision::Refuse: return "refuse";
    case Decision::Collision: return "collision";
    }
    return "convert";
}

Inputs FindInputs(const Options& options)
{
    Inputs inputs;
    for (const std::string& path : options.paths) {
        std::error_code ec;
        if (!fs::is_directory(platform::FsPath(path), ec)) {
            inputs.items.push_back({path, options.outputDir, false, {}});
            continue;
        }
        std::string folder = path;
        while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
        const size_t before = inputs.items.size();
        const size_t errorsBefore = inputs.folderErrors.size();
        AddFolder(options, folder, "", inputs);
        // A folder that could not be read has been named already.
        if (inputs.items.size() > before || inputs.folderErrors.size() > errorsBefore) continue;
        // Not a failure: a cron job over a stick with nothing new has nothing to do.
        if (!options.recursive && HasRecordingsBelow(folder))
            inputs.notes.push_back(Fmt(_("note: no recordings found in {1} (use -r to include subfolders)"), {folder}));
        else
            inputs.notes.push_back(Fmt(_("note: no recordings found in {1}"), {folder}));
    }
    DropDuplicates(inputs);
    return inputs;
}

std::string SpanTag(double seconds)
{
    const auto ms = static_cast<long long>(seconds * 1000 + 0.5);
    const long long total = ms / 1000;
    char text[48];
    const int n = std::snprintf(text, sizeof text, "%02lld%02lld%02lld", total / 3600, total / 60 % 60, total % 60);
    if (ms % 1000 != 0 && n > 0) std::snprintf(text + n, sizeof text - static_cast<size_t>(n), ".%03lld", ms % 1000);
    return text;
}

std::string ClipSpanName(double from, double to)
{
    return "_" + SpanTag(from) + "-" + (to >= 0 ? SpanTag(to) : std::string("end"));
}

namespace {

bool KeptByNoClobber(const Options& options, const std::string& output)
{
    std::error_code ec;
    // Any entry counts, a dangling link too: the name is taken. An MP4 that a stopped conversion
    // left, marked incomplete, is no conversion of the recording: it is made again.
    return options.noOverwrite && fs::exists(fs::symlink_status(platform::FsPath(output), ec)) && !IsMarkedIncomplete(output);
}

// The input of a join that the joined MP4 would replace: the same name, or the same file (a
// link or a hard link to it); "" when none is.
std::string InputThatIsTheOutput(const Task& join)
{
    const std::string key = NameKey(join.output);
    Identity out;
    const bool outExists = IdentityOf(join.output, false, out);
    std::vector<std::string> inputs{join.input};
    inputs.insert(inputs.end(), join.joined.begin(), join.joined.end());
    for (const std::string& input : inputs) {
        Identity id;
        if (NameKey(input) == key || (outExists && IdentityOf(input, true, id) && id == out)) return input;
    }
    return "";
}

Plan BuildJoinPlan(const Options& options, Inputs inputs)
{
    Plan plan;
    plan.notes = std::move(inputs.notes);
    plan.warnings = std::move(inputs.warnings);
    plan.folderErrors = std::move(inputs.folderErrors);
    if (inputs.items.empty()) return plan;
    Task join;
    join.join = true;
    join.input = inputs.items.front().path;
    join.inName = DeriveNames(join.input, "").inName;
    join.output = options.joinOutput;
    join.outName = platform::Utf8(platform::FsPath(options.joinOutput).filename());
    for (size_t i = 1; i < inputs.items.size(); ++i) join.joined.push_back(inputs.items[i].path);
    const std::string same = InputThatIsTheOutput(join);
    if (!same.empty()) {
        join.decision = Decision::Refuse;
        join.reason = Fmt(_("cannot join {1} into {2}: it is that MP4 itself; nothing was written"), {same, join.output});
    } else if (KeptByNoClobber(options, join.output)) {
        join.decision = Decision::Keep;
        join.reason = Fmt(_("{1} exists; left alone"), {join.output});
    }
    plan.tasks.push_back(std::move(join));
    return plan;
}

}  // namespace

namespace {

// A clip's span as the recording holds it, from its headers alone: a TO beyond the end is the end.
// A clip that cannot be cut is refused here with the reason its conversion would give.
double PlanClipOf(const Options& options, Task& task)
{
    RecordSource source({task.input}, RecordSourceOptions{.headersOnly = true});
    RecordingInfo info;
    // A recording that cannot be opened is left to its conversion, which says why.
    if (source.Open(info)) return options.clipTo;
    ClipPlan clip;
    const Problem problem = PlanClip(source, options.clipFrom, options.clipTo, clip);
    if (source.Reader().Error() != 0) return options.clipTo;
    if (problem) {
        task.decision = Decision::Refuse;
        task.reason = ProblemText(problem);
        return options.clipTo;
    }
    return options.clipTo >= 0 ? std::min(options.clipTo, clip.recordingSeconds) : -1;
}

Task TaskOf(const Options& options, const Inputs::Item& item)
{
    const RecordingNames names = DeriveNames(item.path, item.outputDir);
    Task task;
    task.input = item.path;
    task.output = names.outputPath;
    task.inName = names.inName;
    task.outName = names.outName;
    const double clipEnd = options.clipFrom >= 0 ? PlanClipOf(options, task) : -1;
    if (!options.outputFile.empty()) {
        task.output = options.outputFile;
        task.outName = platform::Utf8(platform::FsPath(options.outputFile).filename());
    } else if (options.clipFrom >= 0) {
        // cam1_001320-001520.mp4: the span in the name, so clips of one recording differ.
        const std::string span = ClipSpanName(options.clipFrom, clipEnd);
        task.output.insert(task.output.size() - 4, span);
        task.outName.insert(task.outName.size() - 4, span);
    }
    return task;
}

}  // namespace

Plan BuildPlan(const Options& options)
{
    Inputs inputs = FindInputs(options);
    if (!options.joinOutput.empty()) return BuildJoinPlan(options, std::move(inputs));
    Plan plan;
    plan.notes = std::move(inputs.notes);
    plan.warnings = std::move(inputs.warnings);
    plan.folderErrors = std::move(inputs.folderErrors);
    if (!options.outputFile.empty() && inputs.items.size() > 1) {
        plan.usageError = Fmt(_("-o {1} names one MP4, but {2} recordings were given: with several, -o names a folder"),
                              {options.outputFile, std::to_string(inputs.items.size())});
        return plan;
    }
    for (const Inputs::Item& item : inputs.items) plan.tasks.push_back(TaskOf(options, item));
    PlanCheck check(plan.tasks);
    for (Task& task : plan.tasks) {
        if (!task.Converts()) continue;
        check.Check(task);
        if (task.Converts() && KeptByNoClobber(options, task.output)) {
            task.decision = Decision::Keep;
            task.reason = Fmt(_("{1} exists; left alone"), {task.output});
        }
    }
    return plan;
}

}  // namespace kestrel::cli

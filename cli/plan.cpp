#include "cli/plan.h"

#include <filesystem>
#include <map>
#include <system_error>

#include "convert/jobs.h"
#include "convert/naming.h"

namespace fs = std::filesystem;

namespace kestrel::cli {

namespace {

std::string Join(const std::string& dir, const std::string& rel) { return rel.empty() ? dir : dir + "/" + rel; }

void AddFolder(const Options& options, const std::string& folder, const std::string& rel, std::vector<Task>& tasks)
{
    const std::string outdir = options.outputDir.empty() ? std::string() : Join(options.outputDir, rel);
    for (const std::string& name : FindRecordings(folder)) {
        const std::string fullname = folder + "/" + name;
        const RecordingNames names = DeriveNames(fullname, outdir, NamingMode::Folder);
        tasks.push_back(Task{fullname, names.outputPath, names.inName, names.outName, {}, false});
    }
    if (!options.recursive) return;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code kindError;
        // Symbolic links to folders are not followed, so a link loop cannot recurse for ever.
        if (it->is_symlink(kindError) || !it->is_directory(kindError)) continue;
        const std::string sub = it->path().filename().string();
        AddFolder(options, folder + "/" + sub, rel.empty() ? sub : rel + "/" + sub, tasks);
    }
}

std::string Key(const std::string& path)
{
    std::error_code ec;
    fs::path p = fs::weakly_canonical(fs::absolute(path, ec), ec);
    return p.lexically_normal().string();
}

}  // namespace

std::vector<Task> BuildPlan(const Options& options)
{
    std::vector<Task> tasks;
    for (const std::string& path : options.paths) {
        std::error_code ec;
        if (fs::is_directory(path, ec)) {
            std::string folder = path;
            while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
            AddFolder(options, folder, "", tasks);
        } else {
            const RecordingNames names = DeriveNames(path, options.outputDir, NamingMode::Single);
            tasks.push_back(Task{path, names.outputPath, names.inName, names.outName, {}, false});
        }
    }
    std::map<std::string, std::string> writers;
    for (Task& task : tasks) {
        auto [it, fresh] = writers.emplace(Key(task.output), task.input);
        if (!fresh) {
            task.skipReason = "would write the same MP4 as " + it->second + "; skipped";
            task.collision = true;
        } else if (options.noOverwrite) {
            std::error_code ec;
            // Any entry counts, a dangling link too: the name is taken.
            if (fs::exists(fs::symlink_status(task.output, ec))) task.skipReason = task.output + " exists; left alone";
        }
    }
    return tasks;
}

}  // namespace kestrel::cli

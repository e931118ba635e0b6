// kestrel-convert: converts recordings, or every recording of folders, to MP4 from the command line.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/console.h"
#include "cli/dry_run.h"
#include "cli/forbidden_names.h"
#include "cli/i18n.h"
#include "cli/info.h"
#include "cli/options.h"
#include "cli/plan.h"
#include "cli/runner.h"
#include "cli/verify.h"
#include "cli/watch.h"
#include "common/text.h"
#include "convert/allocator.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/process.h"

extern "C" {
#include <libavutil/log.h>
}

namespace {

void Complain(const std::string& line)
{
    if (std::fprintf(stderr, "kestrel-convert: %s\n", kestrel::TerminalSafe(line).c_str()) < 0)
        kestrel::cli::NoteWriteFailure(errno);
}

int BadUsage(const std::string& error)
{
    std::fprintf(stderr, "kestrel-convert: %s\n%s\n", kestrel::TerminalSafe(error).c_str(),
                 _("Try 'kestrel-convert --help' for more information."));
    return 2;
}

// --files-from: the paths of a list, one a line or each ended by NUL (-0), after those given.
bool ReadPathList(kestrel::cli::Options& options)
{
    if (options.filesFrom.empty()) return true;
    std::string error;
    if (kestrel::cli::ReadPaths(options.filesFrom, options.nulSeparated, options.paths, error)) return true;
    Complain(error);
    return false;
}

// The output folder exists, or is made, before any conversion; false, said why, when it cannot be.
bool PrepareOutputFolder(const std::string& folder)
{
    if (folder.empty()) return true;
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path path = kestrel::platform::FsPath(folder);
    const fs::file_status st = fs::status(path, ec);
    if (fs::exists(st) && !fs::is_directory(st)) {
        // What mkdir(1) says of a name that a file already holds.
        Complain(kestrel::cli::Fmt(_("cannot create the output folder {1}: {2} (not a folder)"), {folder, std::strerror(EEXIST)}));
        return false;
    }
    if (!fs::create_directories(path, ec) && ec) {
        Complain(kestrel::cli::Fmt(_("cannot create the output folder {1}: {2}"), {folder, ec.message()}));
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    using namespace kestrel::cli;
    const kestrel::platform::ConsoleSession console;
    kestrel::KeepLargeBlocksMapped();
    SetUpMessages();
    // The parser takes UTF-8 on every system.
    std::vector<std::string> args = kestrel::platform::Arguments(argc, argv);
    std::vector<char*> argp;
    for (std::string& arg : args) argp.push_back(arg.data());
    argp.push_back(nullptr);
    Options options;
    std::string error;
    switch (ParseOptions(static_cast<int>(args.size()), argp.data(), options, error)) {
    case ParseResult::Help:
        if (std::fputs(Usage().c_str(), stdout) == EOF) NoteWriteFailure(errno);
        return EndOutput(0);
    case ParseResult::Version:
        if (std::printf("%s\n", kVersion) < 0) NoteWriteFailure(errno);
        return EndOutput(0);
    case ParseResult::BadUsage:
        return BadUsage(error);
    case ParseResult::Run:
        break;
    }
    // A closed stdout is noticed as EPIPE and stops the run; a file size limit is a write error of
    // the conversion that meets it. Neither may kill the process with MP4s half written.
    kestrel::platform::IgnoreBrokenPipes();
    kestrel::platform::IgnoreFileSizeLimit();
    // libavformat's own messages are for diagnosis (-v); refusals and failures carry their reasons.
    av_log_set_level(options.verbose ? AV_LOG_WARNING : AV_LOG_FATAL);
    if (!ReadPathList(options)) return EndOutput(1);
    if (!options.watchDir.empty())
        return EndOutput(PrepareOutputFolder(options.outputDir) ? RunWatch(options) : 1);
    if (options.paths.empty()) return BadUsage(_("no recording or folder given"));
    if (options.info) return EndOutput(RunInfo(options));
    if (options.verify) return EndOutput(RunVerify(options));
    if (!options.dryRun && !PrepareOutputFolder(options.outputDir)) return EndOutput(1);
    Plan plan = BuildPlan(options);
    if (!plan.usageError.empty()) return BadUsage(plan.usageError);
    if (kestrel::platform::WindowsNamesOnly()) RefuseWindowsForbiddenNames(plan);
    if (!options.quiet)
        for (const std::string& line : plan.notes) Complain(line);
    for (const std::string& line : plan.warnings) Complain(line);
    if (WriteFailure() != 0) return EndOutput(1);
    if (options.dryRun) return EndOutput(RunDryRun(plan, options));
    // Every path given was a folder, and each has been named: without recordings, or unreadable.
    if (plan.tasks.empty()) return EndOutput(plan.folderErrors.empty() ? 0 : 1);
    return EndOutput(RunPlan(plan, options));
}

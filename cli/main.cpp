// kestrel-convert: converts recordings, or every recording of folders, to MP4 from the command line.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "cli/info.h"
#include "cli/options.h"
#include "cli/plan.h"
#include "cli/runner.h"
#include "cli/text.h"
#include "convert/allocator.h"

extern "C" {
#include <libavutil/log.h>
}

namespace {

void Complain(const std::string& line)
{
    std::fprintf(stderr, "kestrel-convert: %s\n", kestrel::cli::TerminalSafe(line).c_str());
}

// The output folder exists, or is made, before any conversion; false, said why, when it cannot be.
bool PrepareOutputFolder(const std::string& folder)
{
    if (folder.empty()) return true;
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::file_status st = fs::status(folder, ec);
    if (fs::exists(st) && !fs::is_directory(st)) {
        // What mkdir(1) says of a name that a file already holds.
        Complain("cannot create the output folder " + folder + ": " + std::strerror(EEXIST) + " (not a folder)");
        return false;
    }
    if (!fs::create_directories(folder, ec) && ec) {
        Complain("cannot create the output folder " + folder + ": " + ec.message());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    using namespace kestrel::cli;
    kestrel::KeepLargeBlocksMapped();
    Options options;
    std::string error;
    switch (ParseOptions(argc, argv, options, error)) {
    case ParseResult::Help:
        std::fputs(Usage().c_str(), stdout);
        return 0;
    case ParseResult::Version:
        std::printf("%s\n", kVersion);
        return 0;
    case ParseResult::BadUsage:
        std::fprintf(stderr, "kestrel-convert: %s\nTry 'kestrel-convert --help' for more information.\n", error.c_str());
        return 2;
    case ParseResult::Run:
        break;
    }
    // A closed stdout is noticed as EPIPE and stops the run; a file size limit is a write error of
    // the conversion that meets it. Neither may kill the process with MP4s half written.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    // libavformat's own messages are for diagnosis (-v); refusals and failures carry their reasons.
    av_log_set_level(options.verbose ? AV_LOG_WARNING : AV_LOG_FATAL);
    if (options.info) return RunInfo(options);
    if (!PrepareOutputFolder(options.outputDir)) return 1;
    Plan plan = BuildPlan(options);
    if (!options.joinOutput.empty()) JoinTasks(plan, options.joinOutput);
    for (const std::string& line : plan.warnings) Complain(line);
    if (plan.tasks.empty()) return 1;
    return RunPlan(plan.tasks, options);
}
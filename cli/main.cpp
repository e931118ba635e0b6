// kestrel-convert: converts recordings, or every recording of folders, to MP4 from the command line.
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>

#include "cli/options.h"
#include "cli/plan.h"
#include "cli/runner.h"

extern "C" {
#include <libavutil/log.h>
}

int main(int argc, char** argv)
{
    using namespace kestrel::cli;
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
    // libavformat's own messages are for diagnosis; errors still come through.
    av_log_set_level(options.verbose ? AV_LOG_WARNING : AV_LOG_ERROR);
    if (!options.outputDir.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(options.outputDir, ec);
        if (!std::filesystem::is_directory(options.outputDir, ec)) {
            std::fprintf(stderr, "kestrel-convert: cannot create the output folder %s\n", options.outputDir.c_str());
            return 1;
        }
    }
    const std::vector<Task> tasks = BuildPlan(options);
    if (tasks.empty()) {
        std::fprintf(stderr, "kestrel-convert: no recordings found\n");
        return 1;
    }
    return RunPlan(tasks, options);
}

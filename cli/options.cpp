#include "cli/options.h"

#include <charconv>
#include <cstring>

#include "kestrel_version.h"

namespace kestrel::cli {

const char* const kVersion = "kestrel-convert " KESTREL_VERSION;

const char* const kUsage =
    "用法: kestrel-convert [选项] 路径...\n"
    "把录像文件 (.h264) 转换为 MP4：视频原样复制，声音编码为 AAC-LC。路径可以是录像文件或文件夹。\n"
    "\n"
    "Usage: kestrel-convert [OPTIONS] PATH...\n"
    "Converts recordings (.h264) into MP4 files: the video copied, the sound encoded as AAC-LC.\n"
    "Each PATH is a recording or a folder, whose .h264 files are converted.\n"
    "\n"
    "  -o, --output DIR   write the MP4 files into DIR (created if missing) / 输出到 DIR\n"
    "                     without it each MP4 goes beside its recording / 未指定时输出到原始文件目录\n"
    "  -r, --recursive    also the recordings of subfolders; with -o the tree is rebuilt / 包括子文件夹\n"
    "  -j, --jobs N       convert up to N recordings at once (default 1) / 同时转换 N 个\n"
    "  -n, --no-overwrite leave an existing MP4 alone / 不覆盖已有的 MP4\n"
    "      --progress     show progress on stderr even when it is not a terminal / 显示进度\n"
    "      --no-progress  never show progress / 不显示进度\n"
    "      --json         one JSON object per recording on stdout / 每个录像输出一行 JSON\n"
    "  -q, --quiet        print no status lines / 不输出状态\n"
    "  -v, --verbose      print diagnostic trace lines on stderr / 输出诊断信息\n"
    "  -h, --help         print this text / 显示本帮助\n"
    "      --version      print the version / 显示版本\n"
    "  --                 everything after it is a path, even when it begins with '-'\n"
    "\n"
    "Exit status / 退出码: 0 all converted; 1 any refused, failed, skipped or malformed;\n"
    "2 bad usage; 130 stopped by Ctrl-C (the running conversions finish their MP4 files).\n";

namespace {

bool ParseJobs(const char* text, int& jobs)
{
    const char* end = text + std::strlen(text);
    auto [ptr, ec] = std::from_chars(text, end, jobs);
    return ec == std::errc() && ptr == end && jobs >= 1 && jobs <= 256;
}

}  // namespace

ParseResult ParseOptions(int argc, char** argv, Options& options, std::string& error)
{
    bool pathsOnly = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (pathsOnly || arg.empty() || arg[0] != '-' || arg == "-") {
            options.paths.push_back(arg);
            continue;
        }
        auto value = [&](const char* name) -> const char* {
            if (i + 1 >= argc) {
                error = std::string("option ") + name + " needs a value";
                return nullptr;
            }
            return argv[++i];
        };
        if (arg == "--") {
            pathsOnly = true;
        } else if (arg == "-h" || arg == "--help") {
            return ParseResult::Help;
        } else if (arg == "--version") {
            return ParseResult::Version;
        } else if (arg == "-o" || arg == "--output") {
            const char* v = value(arg.c_str());
            if (v == nullptr) return ParseResult::BadUsage;
            if (*v == '\0') {
                error = "the output folder is empty";
                return ParseResult::BadUsage;
            }
            options.outputDir = v;
        } else if (arg == "-j" || arg == "--jobs") {
            const char* v = value(arg.c_str());
            if (v == nullptr) return ParseResult::BadUsage;
            if (!ParseJobs(v, options.jobs)) {
                error = std::string("bad number of jobs: ") + v;
                return ParseResult::BadUsage;
            }
        } else if (arg == "-r" || arg == "--recursive") {
            options.recursive = true;
        } else if (arg == "-n" || arg == "--no-overwrite") {
            options.noOverwrite = true;
        } else if (arg == "--progress") {
            options.progress = 1;
        } else if (arg == "--no-progress") {
            options.progress = 0;
        } else if (arg == "--json") {
            options.json = true;
        } else if (arg == "-q" || arg == "--quiet") {
            options.quiet = true;
        } else if (arg == "-v" || arg == "--verbose") {
            options.verbose = true;
        } else {
            error = "unknown option " + arg;
            return ParseResult::BadUsage;
        }
    }
    if (options.paths.empty()) {
        error = "no recording or folder given";
        return ParseResult::BadUsage;
    }
    return ParseResult::Run;
}

}  // namespace kestrel::cli

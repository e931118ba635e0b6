#include "cli/options.h"

#include <getopt.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <vector>

#include "kestrel_version.h"

namespace kestrel::cli {

const char* const kVersion = "kestrel-convert " KESTREL_VERSION;

namespace {

constexpr int MAX_JOBS = 256;

enum OptionId : int {
    OPT_PROGRESS = 256,
    OPT_NO_PROGRESS,
    OPT_JSON,
    OPT_VERSION,
    OPT_INFO,
    OPT_SALVAGE,
    OPT_FROM,
    OPT_TO,
    OPT_DURATION,
    OPT_JOIN,
    OPT_FASTSTART,
};

// One row per option: what getopt_long parses and what --help says, so the two cannot drift.
struct OptionDef {
    const char* longName;
    int id;  // the short letter, or an OptionId for long-only options
    const char* argName;  // null: takes no value
    const char* help;     // null: an alias, not listed
};

constexpr OptionDef kOptions[] = {
    {"output-dir", 'o', "DIR", "write the MP4 files into DIR (created if missing); without it each MP4 goes\n"
                                "beside its recording / 输出到 DIR，未指定时输出到原始文件目录"},
    {"output", 'o', "DIR", nullptr},
    {"recursive", 'r', nullptr, "also the recordings of subfolders; with -o the tree is rebuilt / 包括子文件夹"},
    {"jobs", 'j', "N", "convert up to N recordings at once (1 to 256, default 1) / 同时转换 N 个"},
    {"no-clobber", 'n', nullptr, "leave an existing MP4 alone / 不覆盖已有的 MP4"},
    {"no-overwrite", 'n', nullptr, nullptr},
    {"progress", OPT_PROGRESS, nullptr, "show progress on stderr even when it is not a terminal / 显示进度"},
    {"no-progress", OPT_NO_PROGRESS, nullptr, "never show progress / 不显示进度"},
    {"json", OPT_JSON, nullptr, "one JSON object per recording on stdout / 每个录像输出一行 JSON"},
    {"info", OPT_INFO, nullptr, "describe each recording (codec, size, frames, sound, damage), write\n"
                                "nothing / 只显示录像信息，不转换"},
    {"salvage", OPT_SALVAGE, nullptr, "go on after a damaged stretch where whole records start again, from\n"
                                      "the next key frame; with --info, list the damaged stretches / 跳过损坏部分继续转换"},
    {"from", OPT_FROM, "TIME", "a clip from TIME (SS, MM:SS or HH:MM:SS, optional .mmm), starting at the\n"
                               "key frame at or before it / 从 TIME 开始截取"},
    {"to", OPT_TO, "TIME", "the clip ends before TIME / 截取到 TIME"},
    {"duration", OPT_DURATION, "TIME", "the clip lasts TIME / 截取的长度"},
    {"join", OPT_JOIN, "FILE", "join the recordings, in the order given, into the one MP4 FILE; every PATH is\n"
                               "an input, whatever its name / 合并为一个 MP4"},
    {"faststart", OPT_FASTSTART, nullptr, "put the MP4's index in front, to play while it downloads / 网页播放优化"},
    {"quiet", 'q', nullptr, "print no status lines / 不输出状态"},
    {"verbose", 'v', nullptr, "print diagnostic trace lines on stderr / 输出诊断信息"},
    {"help", 'h', nullptr, "print this text / 显示本帮助"},
    {"version", OPT_VERSION, nullptr, "print the version / 显示版本"},
};

std::string BuildUsage()
{
    std::string text =
        "用法: kestrel-convert [选项] 路径...\n"
        "把录像文件 (.h264) 转换为 MP4：视频原样复制，声音编码为 AAC-LC。路径可以是录像文件或文件夹。\n"
        "\n"
        "Usage: kestrel-convert [OPTIONS] PATH...\n"
        "  or:  kestrel-convert --info [--json] [-r] PATH...\n"
        "Converts recordings (.h264) into MP4 files: the video copied, the sound encoded as AAC-LC.\n"
        "Each PATH is a recording or a folder, whose .h264 files are converted.\n"
        "\n";
    for (const OptionDef& o : kOptions) {
        if (o.help == nullptr) continue;
        std::string left = o.id < 128 ? std::string("  -") + static_cast<char>(o.id) + ", --" : "      --";
        left += o.longName;
        if (o.argName != nullptr) left += std::string(" ") + o.argName;
        left.resize(std::max<size_t>(left.size() + 1, 24), ' ');
        // Continuation lines of a help text line up under its first line.
        std::string help = o.help;
        for (size_t at = help.find('\n'); at != std::string::npos; at = help.find('\n', at + 1))
            help.insert(at + 1, std::string(24, ' '));
        text += left + help + "\n";
    }
    text +=
        "  --                  everything after it is a path, even when it begins with '-'\n"
        "\n"
        "Exit status / 退出码: 0 all converted (or kept by -n; a recording named twice is converted\n"
        "once); 1 any refused, failed, unreadable or malformed, two recordings that would write one\n"
        "MP4, a folder that cannot be read, or output that cannot be written (with the --info option:\n"
        "any that cannot be read or would be refused); 2 bad usage; 3 damage skipped by --salvage;\n"
        "130, 143, 129 stopped by Ctrl-C, SIGTERM, SIGHUP (the running conversions finish their MP4\n"
        "files; a second signal ends at once).\n";
    return text;
}

bool ParseJobs(const char* text, int& jobs)
{
    const char* end = text + std::strlen(text);
    auto [ptr, ec] = std::from_chars(text, end, jobs);
    return ec == std::errc() && ptr == end && jobs >= 1 && jobs <= MAX_JOBS;
}

std::string ShortOptions()
{
    std::string s = ":";  // a missing value is reported as ':' rather than '?'
    for (const OptionDef& o : kOptions) {
        if (o.id >= 128 || s.find(static_cast<char>(o.id)) != std::string::npos) continue;
        s += static_cast<char>(o.id);
        if (o.argName != nullptr) s += ':';
    }
    return s;
}

// The option as the user wrote it, for messages.
std::string Written(char** argv, int index, int id)
{
    const std::string prev = index > 0 ? argv[index - 1] : "";
    const std::string name = prev.substr(0, prev.find('='));
    bool isLong = prev.rfind("--", 0) == 0 && id == 0;
    for (const OptionDef& o : kOptions) isLong = isLong || (o.id == id && name == std::string("--") + o.longName);
    if (isLong) return name;
    if (id > 0 && id < 128) return std::string("-") + static_cast<char>(id);
    return name;
}

// Applies one parsed option; false with error set when its value is unusable.
bool Apply(int id, const char* value, Options& options, std::string& error)
{
    switch (id) {
    case 'o':
        if (*value == '\0') {
            error = "the output folder is empty";
            return false;
        }
        options.outputDir = value;
        return true;
    case 'j':
        if (ParseJobs(value, options.jobs)) return true;
        error = "invalid number of jobs '" + std::string(value) + "': -j takes 1 to " + std::to_string(MAX_JOBS);
        return false;
    case 'r': options.recursive = true; return true;
    case 'n': options.noOverwrite = true; return true;
    case 'q': options.quiet = true; return true;
    case 'v': options.verbose = true; return true;
    case OPT_PROGRESS: options.progress = 1; return true;
    case OPT_NO_PROGRESS: options.progress = 0; return true;
    case OPT_JSON: options.json = true; return true;
    case OPT_INFO: options.info = true; return true;
    case OPT_SALVAGE: options.salvage = true; return true;
    case OPT_FASTSTART: options.faststart = true; return true;
    case OPT_JOIN:
        if (*value == '\0') {
            error = "the joined MP4's name is empty";
            return false;
        }
        options.joinOutput = value;
        return true;
    case OPT_FROM:
    case OPT_TO:
    case OPT_DURATION: {
        double& target = id == OPT_FROM ? options.clipFrom : id == OPT_TO ? options.clipTo : options.clipDuration;
        if (ParseClock(value, target)) return true;
        error = "invalid time '" + std::string(value) + "': give SS, MM:SS or HH:MM:SS, with an optional .mmm";
        return false;
    }
    default: return true;
    }
}

// The options that only make sense together.
bool CheckCombination(Options& options, std::string& error)
{
    if (options.clipTo >= 0 && options.clipDuration >= 0) {
        error = "--to and --duration both give the clip's end; give one of them";
        return false;
    }
    if ((options.clipTo >= 0 || options.clipDuration >= 0) && options.clipFrom < 0) options.clipFrom = 0;
    if (options.clipDuration >= 0) options.clipTo = options.clipFrom + options.clipDuration;
    if (options.clipFrom >= 0 && !options.joinOutput.empty()) {
        error = "--join and a clip (--from, --to, --duration) cannot be combined";
        return false;
    }
    return true;
}

}  // namespace

bool ParseClock(const char* text, double& seconds)
{
    // Up to three fields of digits separated by ':', the last one with an optional fraction.
    double fields[3] = {0, 0, 0};
    int count = 0;
    const char* p = text;
    while (count < 3) {
        if (*p < '0' || *p > '9') return false;
        double v = 0;
        while (*p >= '0' && *p <= '9') v = v * 10 + (*p++ - '0');
        fields[count++] = v;
        if (*p != ':') break;
        ++p;
    }
    double fraction = 0;
    if (*p == '.') {
        double scale = 0.1;
        if (*++p < '0' || *p > '9') return false;
        for (; *p >= '0' && *p <= '9'; ++p, scale /= 10) fraction += (*p - '0') * scale;
    }
    if (*p != '\0') return false;
    for (int i = 1; i < count; ++i)
        if (fields[i] >= 60) return false;  // minutes and seconds behind a ':' stay below 60
    seconds = 0;
    for (int i = 0; i < count; ++i) seconds = seconds * 60 + fields[i];
    seconds += fraction;
    return true;
}

const std::string& Usage()
{
    static const std::string usage = BuildUsage();
    return usage;
}

ParseResult ParseOptions(int argc, char** argv, Options& options, std::string& error)
{
    std::vector<option> longOptions;
    for (const OptionDef& o : kOptions)
        longOptions.push_back({o.longName, o.argName != nullptr ? required_argument : no_argument, nullptr, o.id});
    longOptions.push_back({nullptr, 0, nullptr, 0});
    const std::string shortOptions = ShortOptions();

    opterr = 0;
    optind = 0;  // 0 makes glibc start afresh, so parsing twice in one process works
    for (;;) {
        int longIndex = -1;
        const int id = getopt_long(argc, argv, shortOptions.c_str(), longOptions.data(), &longIndex);
        if (id == -1) break;
        if (id == '?') {
            const std::string written = Written(argv, optind, optopt);
            const bool known = optopt != 0 && written.rfind("--", 0) == 0;
            error = known ? "option '" + written + "' takes no value" : "unrecognized option '" + written + "'";
            return ParseResult::BadUsage;
        }
        if (id == ':') {
            error = "option '" + Written(argv, optind, optopt) + "' needs a value";
            return ParseResult::BadUsage;
        }
        if (id == 'h') return ParseResult::Help;
        if (id == OPT_VERSION) return ParseResult::Version;
        if (!Apply(id, optarg, options, error)) return ParseResult::BadUsage;
    }
    for (int i = optind; i < argc; ++i) options.paths.emplace_back(argv[i]);
    if (!CheckCombination(options, error)) return ParseResult::BadUsage;
    if (options.paths.empty()) {
        error = "no recording or folder given";
        return ParseResult::BadUsage;
    }
    return ParseResult::Run;
}

}  // namespace kestrel::cli

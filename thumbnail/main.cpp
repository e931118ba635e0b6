// kestrel-thumbnail: the thumbnailer file managers run for recordings (freedesktop convention:
// kestrel-thumbnail -s SIZE INPUT OUTPUT.png, from kestrel.thumbnailer).
#include <getopt.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "cli/problem_text.h"
#include "common/text.h"
#include "kestrel_version.h"
#include "platform/console.h"
#include "platform/process.h"
#include "thumbnail/sheet.h"
#include "thumbnail/thumbnail.h"

namespace {

constexpr int kMaxSize = 16384;

// The limits and the default stand here as plain text, as the limits do in the messages of
// ParseArguments and CheckArguments: a change to kMaxSize, Arguments::size or the sheet limits has
// to be made in those places too.
const char kUsage[] =
    "用法: kestrel-thumbnail [-s 尺寸] 录像 输出.png\n"
    "  或: kestrel-thumbnail --sheet 列x行 [--busy] [-s 尺寸] 录像 输出.png\n"
    "把录像文件 (.h264) 的第一幅画面保存为 PNG 缩略图，供文件管理器显示；--sheet 则把多个关键帧\n"
    "排成一张索引图，每格下方标出录像时间。\n"
    "\n"
    "Usage: kestrel-thumbnail [-s SIZE] RECORDING OUTPUT.png\n"
    "  or:  kestrel-thumbnail --sheet COLSxROWS [--busy] [-s SIZE] RECORDING OUTPUT.png\n"
    "Writes the first picture of a recording (.h264) as a PNG that fits in SIZE x SIZE pixels, its\n"
    "shape kept. File managers run it through its entry in /usr/share/thumbnailers. Only the\n"
    "recording's first record is read, however long the recording is.\n"
    "\n"
    "  -s, --size SIZE     the longest side in pixels, 1 to 16384 (default 256); a smaller\n"
    "                      picture keeps its size / 缩略图最长边的像素数\n"
    "      --sheet COLSxROWS  a contact sheet instead: COLS x ROWS key frames (1 to 16 each) at even\n"
    "                      intervals, each under SIZE x SIZE (16 to 1024 with --sheet) with its\n"
    "                      recorded time under it; only the record headers and the key frames shown\n"
    "                      are read / 索引图：列 x 行个关键帧（各 1 到 16），均匀取自整段录像\n"
    "      --busy          with --sheet, the key frames of the busy stretches (as kestrel-convert\n"
    "                      --info finds them), even intervals where there are none / 取自有动静的时段\n"
    "  -h, --help          print this text / 显示本帮助\n"
    "      --version       print the version / 显示版本\n"
    "\n"
    "Exit status / 退出码: 0 the PNG was written; 1 the recording was refused (as a conversion\n"
    "would refuse it) or the PNG could not be written, the reason on stderr and no OUTPUT left;\n"
    "2 bad usage.\n";

// The line can hold a file name, whose bytes may include control characters, so it goes through
// TerminalSafe before it is printed.
void Complain(const std::string& line)
{
    std::fprintf(stderr, "kestrel-thumbnail: %s\n", kestrel::TerminalSafe(line).c_str());
}

// Returns the exit status 2, so a caller can complain and leave in one statement.
int BadUsage(const std::string& why)
{
    std::fprintf(stderr, "kestrel-thumbnail: %s\nTry 'kestrel-thumbnail --help' for more information.\n",
                 kestrel::TerminalSafe(why).c_str());
    return 2;
}

// The whole text has to be a number from 1 to kMaxSize: "12x" stops at the x and is refused, and
// so is an empty text, where end stays at text. size changes only on success.
bool ParseSize(const char* text, int& size)
{
    char* end = nullptr;
    // strtol sets errno on overflow but never clears it, so a value left from before would read as
    // an error.
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || value < 1 || value > kMaxSize) return false;
    size = static_cast<int>(value);
    return true;
}

struct Arguments {
    // The default serves both kinds of picture, as 256 also lies in the narrower range of a sheet.
    int size = 256;
    kestrel::SheetRequest sheet;
    bool wantSheet = false;
    std::string input, output;
};

// What the options left: the two paths, and whether the options go together.
int CheckArguments(int count, char** paths, Arguments& a)
{
    if (count != 2) return BadUsage("a recording and an output file are needed");
    // Checked only after the last option, because the order is free: --busy may stand before
    // --sheet.
    if (a.sheet.busy && !a.wantSheet) return BadUsage("--busy is for --sheet: it picks the sheet's key frames");
    // ParseSize has let 1 to 16384 through; a sheet takes less, so -s 2000 is good for a thumbnail
    // and refused here.
    if (a.wantSheet && (a.size < kestrel::kMinSheetBox || a.size > kestrel::kMaxSheetBox))
        return BadUsage("with --sheet the size is 16 to 1024");
    a.sheet.box = a.size;
    a.input = paths[0];
    a.output = paths[1];
    return -1;
}

// The options and the two paths: -1 to go on, else the exit status (help, version, bad usage).
int ParseArguments(int argc, char** argv, Arguments& a)
{
    // Starting at 256 keeps the long-only options clear of the character codes getopt_long
    // returns, such as 's' or '?'.
    enum { OPT_VERSION = 256, OPT_SHEET, OPT_BUSY };
    const option longOptions[] = {
        {"size", required_argument, nullptr, 's'},
        {"sheet", required_argument, nullptr, OPT_SHEET},
        {"busy", no_argument, nullptr, OPT_BUSY},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, OPT_VERSION},
        {nullptr, 0, nullptr, 0},
    };
    // Keeps getopt from printing its own messages; BadUsage words them.
    opterr = 0;
    // The leading + ends the options at the first path, so an option written after it counts as a
    // path. The : after it makes a missing value come back as ':' and not as '?'.
    for (int id = 0; (id = getopt_long(argc, argv, "+:s:h", longOptions, nullptr)) != -1;) {
        // Help and version end the run as soon as they are met; the arguments behind them are not
        // looked at.
        if (id == 'h') {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (id == OPT_VERSION) {
            std::printf("kestrel-thumbnail %s\n", KESTREL_VERSION);
            return 0;
        }
        if (id == 's' && !ParseSize(optarg, a.size)) return BadUsage(std::string("bad size '") + optarg + "' (1 to 16384)");
        if (id == OPT_SHEET && !kestrel::ParseSheetSize(optarg, a.sheet.columns, a.sheet.rows))
            return BadUsage(std::string("bad sheet '") + optarg + "' (COLSxROWS, 1 to 16 each)");
        // Once set, either flag stays set through the options that follow, while a repeated -s
        // takes the last value.
        a.wantSheet = a.wantSheet || id == OPT_SHEET;
        a.sheet.busy = a.sheet.busy || id == OPT_BUSY;
        if (id == ':' || id == '?') {
            const std::string written = optopt != 0 ? std::string("-") + static_cast<char>(optopt) : argv[optind - 1];
            return BadUsage(id == ':' ? "option '" + written + "' needs a value" : "unrecognized option '" + written + "'");
        }
    }
    return CheckArguments(argc - optind, argv + optind, a);
}

}  // namespace

int main(int argc, char** argv)
{
    const kestrel::platform::ConsoleSession console;
    // getopt takes UTF-8 on every system.
    std::vector<std::string> args = kestrel::platform::Arguments(argc, argv);
    // getopt wants a C argv: pointers into the strings of args, closed by a null that the count
    // leaves out. args must not change while they are in use.
    std::vector<char*> argp;
    for (std::string& arg : args) argp.push_back(arg.data());
    argp.push_back(nullptr);
    Arguments a;
    // Only -1 goes on; help and version give 0, which is an exit too, hence >= 0.
    if (const int status = ParseArguments(static_cast<int>(args.size()), argp.data(), a); status >= 0) return status;
    const std::string& input = a.input;
    const std::string& output = a.output;

    // A file size limit is a write error of the PNG, which is then removed, not a death that leaves half of it.
    kestrel::platform::IgnoreFileSizeLimit();
    // Hostile recordings make libavcodec talk; the refusal carries the reason.
    av_log_set_level(AV_LOG_QUIET);
    std::vector<uint8_t> png;
    // Both renderers hand back the PNG in png. A Problem is true when something went wrong, so
    // WriteThumbnail is reached only after a rendering without one.
    const kestrel::Problem rendered = a.wantSheet ? kestrel::RenderSheet(input, a.sheet, output, png)
                                                  : kestrel::RenderThumbnail(input, a.size, output, png);
    if (const kestrel::Problem& problem = rendered) {
        Complain(input + ": " + kestrel::cli::ProblemText(problem));
        return 1;
    }
    if (const kestrel::Problem problem = kestrel::WriteThumbnail(output, png)) {
        Complain(kestrel::cli::ProblemText(problem));  // it names the output
        return 1;
    }
    return 0;
}

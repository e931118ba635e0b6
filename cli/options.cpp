/*
 * Turns the command line into Options, or into the reason it is refused. One table of options
 * feeds getopt_long and the help text, so both follow from its rows. ParseOptions stores each
 * value as it is read, takes the remaining arguments as paths, and then checks what was given as a
 * whole: the rules of --verify, what -o means, the clip, the name for --join and the other rules,
 * in that order because some checks change Options. The file named by --files-from is read later
 * through ReadPaths. getopt_long keeps its position in globals, so two parses must not overlap.
 */
#include "cli/options.h"

#include <getopt.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <vector>

#include "cli/console.h"
#include "cli/i18n.h"
#include "cli/forbidden_names.h"
#include "common/text.h"
#include "kestrel_version.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "thumbnail/sheet.h"

namespace kestrel::cli {

const char* const kVersion = "kestrel-convert " KESTREL_VERSION;

namespace {

// The bound of ParseJobs and of its error message; the help text of --jobs spells the number out
// itself, so the two change together.
constexpr int MAX_JOBS = 256;

// Starts above any character value, so one int can hold a short letter or a long-only option; the
// code tells them apart by comparing with 128.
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
    OPT_DRY_RUN,
    OPT_FILES_FROM,
    OPT_THUMBNAIL,
    OPT_WATCH,
    OPT_SETTLE,
    OPT_MANIFEST,
    OPT_VERIFY,
    OPT_SHEET,
    OPT_BUSY,
};

enum class Value { None, Required, Optional };

// One row per option: what getopt_long parses and what --help says, so the two cannot drift.
struct OptionDef {
    // Without the leading dashes; it goes to getopt_long as it is.
    const char* longName;
    int id;               // the short letter, or an OptionId for long-only options
    Value value;
    const char* argName;  // as --help shows the value
    const char* help;     // null: an alias, not listed
};

// The help lists the rows in this order. Rows that share an id are the same option under two names
// and need the same Value, since ShortOptions takes the ':' of a letter from its first row. The
// texts are only marked for translation here and translated when the help is built.
constexpr OptionDef kOptions[] = {
    {"output-dir", 'o', Value::Required, "DIR",
     N_("write the MP4 files into DIR (made if missing); with one recording, -o FILE.mp4 (or .m4v) names its MP4. "
        "Without -o each MP4 goes beside its recording")},
    {"output", 'o', Value::Required, "DIR", nullptr},
    {"recursive", 'r', Value::None, nullptr, N_("also the recordings of subfolders; with -o DIR the folder tree is rebuilt there")},
    {"jobs", 'j', Value::Required, "N", N_("convert up to N recordings at once (1 to 256, default 1)")},
    {"no-clobber", 'n', Value::None, nullptr, N_("keep an MP4 that exists (the recording is then 'kept')")},
    {"no-overwrite", 'n', Value::None, nullptr, nullptr},
    {"dry-run", OPT_DRY_RUN, Value::None, nullptr,
     N_("print what would become of each recording (convert, keep, refuse, collision) and touch no file")},
    {"files-from", OPT_FILES_FROM, Value::Required, "FILE", N_("read the paths from FILE, one a line; '-' reads stdin")},
    {"null", '0', Value::None, nullptr, N_("with --files-from, each path ends with a NUL byte, not a line break")},
    {"watch", OPT_WATCH, Value::Required, "DIR",
     N_("keep running and convert each recording that arrives in DIR (with -r, in its subfolders too) once it is "
        "complete, and those there at the start that have no MP4 yet; an MP4 that exists is kept as with -n. "
        "SIGTERM lets the running conversions finish and exits 0")},
    {"settle", OPT_SETTLE, Value::Required, "SECONDS",
     N_("with --watch, a recording whose writes are not seen (a network share) is complete once its size and time "
        "have not changed for SECONDS (default 10)")},
    {"progress", OPT_PROGRESS, Value::Optional, "json",
     N_("show progress on stderr even when it is not a terminal; --progress=json writes one JSON object a second "
        "for each conversion instead, and a summary object at the end")},
    {"no-progress", OPT_NO_PROGRESS, Value::None, nullptr, N_("never show progress")},
    {"json", OPT_JSON, Value::None, nullptr, N_("one JSON object per recording on stdout instead of status lines")},
    {"info", OPT_INFO, Value::None, nullptr,
     N_("describe each recording (codec, size, frames, sound, damage) and write nothing")},
    {"thumbnail", OPT_THUMBNAIL, Value::Required, "DIR",
     N_("with --info, also write each recording's first picture into DIR (made if missing) as a PNG of at most "
        "256 x 256 pixels, named as its MP4 would be but for .png; with -r the folder tree is rebuilt there")},
    {"sheet", OPT_SHEET, Value::Required, "COLSxROWS",
     N_("with --thumbnail, write a contact sheet instead of the first picture: COLS x ROWS key frames (1 to 16 "
        "each) at even intervals, each under its recorded time; only the key frames shown are decoded")},
    {"busy", OPT_BUSY, Value::None, nullptr,
     N_("with --sheet, take the sheet's key frames from the busy stretches (even intervals where there are none)")},
    {"salvage", OPT_SALVAGE, Value::None, nullptr,
     N_("go on after a damaged stretch, where whole records start again, from the next key frame; with --info, "
        "list the damaged stretches")},
    {"from", OPT_FROM, Value::Required, "TIME",
     N_("a clip from TIME (SS, MM:SS or HH:MM:SS, each with an optional .mmm), from the key frame at or before it")},
    {"to", OPT_TO, Value::Required, "TIME", N_("the clip ends before TIME")},
    {"duration", OPT_DURATION, Value::Required, "TIME", N_("the clip lasts TIME")},
    {"join", OPT_JOIN, Value::Required, "FILE",
     N_("join the recordings, in the order given, into the one MP4 FILE (.mp4 or .m4v); every PATH is an input, "
        "whatever its name")},
    {"faststart", OPT_FASTSTART, Value::None, nullptr, N_("put the MP4's index in front, to play while it downloads")},
    {"manifest", OPT_MANIFEST, Value::Required, "FILE",
     N_("append the SHA-256 of each recording converted and of its MP4 to FILE, in the form of sha256sum (check "
        "them with 'sha256sum -c FILE' in FILE's folder); with --verify, check the MP4 against FILE")},
    {"verify", OPT_VERIFY, Value::None, nullptr,
     N_("with the paths FILE.mp4 RECORDING: say whether the MP4 is the conversion of RECORDING (the SHA-256 the MP4 "
        "names is RECORDING's) and, with --manifest, whether the MP4 is as it was written")},
    {"quiet", 'q', Value::None, nullptr, N_("print no status lines, no progress and no summary")},
    {"verbose", 'v', Value::None, nullptr, N_("print diagnostic trace lines on stderr, and each MP4 kept by -n")},
    {"help", 'h', Value::None, nullptr, N_("print this help and exit")},
    {"version", OPT_VERSION, Value::None, nullptr, N_("print the version and exit")},
};

// The display column where the help texts begin; together with the width below it leaves them 53
// columns a line.
constexpr size_t kHelpColumn = 26;
constexpr size_t kHelpWidth = 79;

// One piece of a help text for wrapping: a word, or one wide character (CJK wraps between any two).
struct Piece {
    // One or more whole UTF-8 characters; a line break never falls inside it.
    std::string text;
    // A space stood before it in the text. Wrap prints that space within a line and drops it where
    // the line breaks.
    bool spaceBefore = false;
};

// Chinese punctuation that never begins a line: it stays with the character before it.
bool ClosesLine(const std::string& ch)
{
    // Each mark is one character of several bytes, so it is compared as a whole string with the
    // one character Pieces has cut out.
    static const char* const kMarks[] = {"，", "。", "；", "：", "、", "）", "」", "！", "？"};
    for (const char* mark : kMarks)
        if (ch == mark) return true;
    return false;
}

std::vector<Piece> Pieces(const std::string& text)
{
    // "MP4 文件。" gives three pieces: "MP4", then "文" with a space before it, then "件。" with the
    // full stop attached. Latin letters gather into words, while each wide character starts a
    // piece of its own.
    std::vector<Piece> pieces;
    bool space = false;
    bool lastWide = true;  // nothing before to join with
    for (size_t at = 0; at < text.size();) {
        if (text[at] == ' ') {
            // Only remembered, so a run of spaces counts as one and spaces at the end vanish.
            space = true;
            ++at;
            continue;
        }
        // Bytes of the form 10xxxxxx continue a UTF-8 character; taking them along keeps a
        // character of several bytes whole for the width test and for the output.
        size_t len = 1;
        while (at + len < text.size() && (static_cast<unsigned char>(text[at + len]) & 0xC0) == 0x80) ++len;
        const std::string ch = text.substr(at, len);
        const bool wide = DisplayWidth(ch) > 1;
        // A character joins the piece before it when no space lies between and both are narrow, or
        // when it is a closing mark. A change between narrow and wide, as in "MP4文", is therefore
        // a place where a line may break.
        if (!pieces.empty() && !space && ((!wide && !lastWide) || ClosesLine(ch)))
            pieces.back().text += ch;
        else
            pieces.push_back({ch, space});
        lastWide = wide;
        space = false;
        at += len;
    }
    return pieces;
}

// text filled into lines of at most width columns, each after indent spaces but the first.
std::string Wrap(const std::string& text, size_t indent, size_t width)
{
    std::string out;
    // Columns filled on the current line, not counting the indent. The caller has already filled
    // the indent of the first line.
    size_t used = 0;
    for (const Piece& p : Pieces(text)) {
        const size_t w = DisplayWidth(p.text);
        // The first piece of a line gets no gap, so a line never starts with the space that stood
        // at the break.
        const size_t gap = used > 0 && p.spaceBefore ? 1 : 0;
        // The test of used lets a piece wider than the whole line stand on a line of its own;
        // without it, such a piece at the start of a line would leave an empty line before it.
        if (used > 0 && indent + used + gap + w > width) {
            out += "\n" + std::string(indent, ' ');
            used = 0;
        } else if (gap > 0) {
            out += ' ';
            ++used;
        }
        out += p.text;
        used += w;
    }
    return out;
}

// "  -o, --output-dir=DIR" and its help beside it, or under it where the left side is too wide.
std::string HelpItem(const std::string& left, const char* help)
{
    std::string line = left;
    // At least two blanks separate the columns: "  -o, --output-dir=DIR" takes 22 and is padded
    // with 4 more, while a left side of 25 or more sends its help to the next line. The padding is
    // worked out from display width but added to the size in bytes, which keeps the columns
    // straight when the two differ.
    if (DisplayWidth(line) + 2 > kHelpColumn) line += "\n" + std::string(kHelpColumn, ' ');
    else line.resize(line.size() + kHelpColumn - DisplayWidth(line), ' ');
    return line + Wrap(_(help), kHelpColumn, kHelpWidth) + "\n";
}

std::string OptionLeft(const OptionDef& o)
{
    // Without a short letter, six spaces stand in for "  -o, ", so the long names line up.
    std::string left = o.id < 128 ? std::string("  -") + static_cast<char>(o.id) + ", --" : "      --";
    left += o.longName;
    if (o.value == Value::Required) left += std::string("=") + o.argName;
    if (o.value == Value::Optional) left += std::string("[=") + o.argName + "]";
    return left;
}

std::string BuildUsage()
{
    // The synopsis lines are laid out by hand and not passed through Wrap, so their line breaks
    // have to be kept in the translations too.
    std::string text = _("Usage: kestrel-convert [OPTION]... PATH...\n"
                         "  or:  kestrel-convert --info [--json] [--salvage] [--thumbnail=DIR] PATH...\n");
    text += _("  or:  kestrel-convert --info --thumbnail=DIR --sheet=COLSxROWS [--busy] PATH...\n");
    text += _("  or:  kestrel-convert --watch DIR [OPTION]...\n");
    text += _("  or:  kestrel-convert --verify FILE.mp4 RECORDING [--manifest FILE]\n");
    text += Wrap(_("Converts security-camera recordings (.h264) into MP4 files: the video is copied, the sound "
                   "encoded as AAC-LC. Each PATH is a recording, or a folder whose .h264 recordings are converted."),
                 0, kHelpWidth) +
            "\n\n";
    // Rows without help are aliases: they are accepted but not shown.
    for (const OptionDef& o : kOptions)
        if (o.help != nullptr) text += HelpItem(OptionLeft(o), o.help);
    // Added by hand because getopt_long handles "--" itself, so it has no row in the table.
    text += HelpItem("  --", N_("everything after it is a path, even when it begins with '-'"));
    text += "\n" + std::string(_("Exit status:")) + "\n";
    static const std::pair<const char*, const char*> kStatuses[] = {
        {"  0", N_("all converted, or kept by -n")},
        {"  1", N_("any refused, failed, unreadable or malformed; a collision; a folder that cannot be read; output "
                   "that cannot be written (--info: any that cannot be read or would be refused)")},
        {"  2", N_("bad usage")},
        {"  3", N_("damage skipped by --salvage")},
        {"  130, 143, 129", N_("stopped by Ctrl-C, SIGTERM, SIGHUP: the running conversions finish their MP4 files; "
                               "a second signal ends at once")},
    };
    // The statuses use the same two columns as the options.
    for (const auto& [status, help] : kStatuses) text += HelpItem(status, help);
    text += "\n" + Wrap(_("The manual (man kestrel-convert) describes the JSON objects, the names of clips and more "
                          "examples."),
                        0, kHelpWidth) +
            "\n";
    return text;
}

// The whole text must be a number: "4x", "+4" and an empty value fail, as does one too large for
// an int. For "300" jobs is already overwritten when the range test fails, which does no harm
// because the caller then gives up the parse.
bool ParseJobs(const char* text, int& jobs)
{
    const char* end = text + std::strlen(text);
    auto [ptr, ec] = std::from_chars(text, end, jobs);
    return ec == std::errc() && ptr == end && jobs >= 1 && jobs <= MAX_JOBS;
}

// For the table above this gives ":o:rj:n0qvh", where a ':' after a letter means that it takes a
// value.
std::string ShortOptions()
{
    std::string s = ":";  // a missing value is reported as ':' rather than '?'
    for (const OptionDef& o : kOptions) {
        // Long-only options have no letter, and a letter already there comes from an alias, such
        // as the 'o' of --output after that of --output-dir.
        if (o.id >= 128 || s.find(static_cast<char>(o.id)) != std::string::npos) continue;
        s += static_cast<char>(o.id);
        if (o.value == Value::Required) s += ':';
    }
    return s;
}

// The option as the user wrote it, for messages.
std::string Written(char** argv, int index, int id)
{
    // The argument getopt_long has just finished with. Inside a group such as -rx it may still be
    // an earlier one, which is why a letter is reported by its id further down.
    const std::string prev = index > 0 ? argv[index - 1] : "";
    // Cuts off a value: "--quiet=1" is reported as "--quiet".
    const std::string name = prev.substr(0, prev.find('='));
    // An id of 0 is how getopt_long reports a long option it does not know.
    bool isLong = prev.rfind("--", 0) == 0 && id == 0;
    // A known option counts as written long only when its full name stands there, so "-o" without
    // its value is not mistaken for a long name in the argument before it.
    for (const OptionDef& o : kOptions) isLong = isLong || (o.id == id && name == std::string("--") + o.longName);
    if (isLong) return name;
    // Also reached by a shortened long name whose option has a letter: it is then named by that
    // letter.
    if (id > 0 && id < 128) return std::string("-") + static_cast<char>(id);
    // Long-only options that were shortened end here and are named as they were typed.
    return name;
}

// What getopt_long's '?' or ':' for the option just read means.
std::string GetoptError(int id, char** argv)
{
    // getopt_long leaves the id of the option in question in optopt, or 0 when it knows no such
    // long option.
    const std::string written = Written(argv, optind, optopt);
    // A long option given a value it does not take comes as ':' from some getopt_long (the Windows
    // C runtime's), as '?' from glibc's.
    const std::string given = optind > 0 ? argv[optind - 1] : "";
    // Tells a ':' caused by an unwanted value from one caused by a missing value: "--quiet=1"
    // carries its '=', "--jobs" at the end of the line does not.
    const bool gaveValue = given.rfind("--", 0) == 0 && given.find('=') != std::string::npos;
    if (id == ':' && !gaveValue) return Fmt(_("option '{1}' needs a value"), {written});
    // "--quiet=1" sets optopt to 'q' and so takes no value; "--bogus" leaves it 0 and is
    // unrecognized. An unknown letter such as "-x" sets optopt as well, and the test for "--"
    // keeps it among the unrecognized.
    const bool known = (id == ':' || optopt != 0) && written.rfind("--", 0) == 0;
    return Fmt(known ? _("option '{1}' takes no value") : _("unrecognized option '{1}'"), {written});
}

bool SetName(const char* value, const char* emptyError, std::string& target, std::string& error)
{
    // An empty string in Options means that the option was not given, so an empty value has to be
    // refused here or it would silently count as absent.
    if (*value == '\0') {
        // The callers pass the text merely marked for translation, so this is where it is
        // translated.
        error = _(emptyError);
        return false;
    }
    target = value;
    return true;
}

bool SetProgress(const char* value, Options& options, std::string& error)
{
    // An optional value arrives only when attached with '=': in "--progress json" the value is
    // null and json becomes a path.
    if (value == nullptr) {
        // progressJson is left alone, so "--progress=json --progress" still writes JSON;
        // --no-progress is what clears both.
        options.progress = 1;
        return true;
    }
    if (std::strcmp(value, "json") == 0) {
        options.progress = 1;
        options.progressJson = true;
        return true;
    }
    error = Fmt(_("invalid progress '{1}': --progress takes no value or =json"), {value});
    return false;
}

bool SetSettle(const char* value, Options& options, std::string& error)
{
    const char* end = value + std::strlen(value);
    double seconds = 0;
    auto [ptr, ec] = std::from_chars(value, end, seconds);
    // The comparisons also turn away "nan" and "inf", which from_chars accepts as numbers. Options
    // keeps its default unless the value passes.
    if (ec == std::errc() && ptr == end && seconds > 0 && seconds <= 86400) {
        options.settleSeconds = seconds;
        return true;
    }
    error = Fmt(_("invalid settle time '{1}': --settle takes seconds above 0, up to 86400"), {value});
    return false;
}

// Far beyond any recording, and far within what a time in microseconds holds.
constexpr double MAX_CLOCK_SECONDS = 9999.0 * 3600 + 59 * 60 + 59.999;

bool SetClock(int id, const char* value, Options& options, std::string& error)
{
    // The three clip times are read alike and differ only in the field they fill. A negative field
    // means that the time was not given, and ParseClock cannot produce one.
    double& target = id == OPT_FROM ? options.clipFrom : id == OPT_TO ? options.clipTo : options.clipDuration;
    if (!ParseClock(value, target)) {
        error = Fmt(_("invalid time '{1}': give SS, MM:SS or HH:MM:SS, with an optional .mmm"), {value});
        return false;
    }
    // ParseClock sets no limit on the digits of the first field, so the limit is applied here,
    // before clip times are added together.
    if (target <= MAX_CLOCK_SECONDS) return true;
    error = Fmt(_("time '{1}' is out of range: the most is {2}"), {value, ClockText(MAX_CLOCK_SECONDS, {.millis = true})});
    return false;
}

// Applies one parsed option; false with error set when its value is unusable.
bool Apply(int id, const char* value, Options& options, std::string& error)
{
    // A repeated option simply overwrites what came before, so the last one counts. Options that
    // require a value can rely on it being non-null, since getopt_long reports a missing one as an
    // error.
    switch (id) {
    // Even -o FILE.mp4 is stored as a folder at first; TakeOutputFile sorts it out once all
    // options are known.
    case 'o': return SetName(value, N_("the output folder is empty"), options.outputDir, error);
    case 'j':
        if (ParseJobs(value, options.jobs)) return true;
        error = Fmt(_("invalid number of jobs '{1}': -j takes 1 to {2}"), {value, std::to_string(MAX_JOBS)});
        return false;
    case 'r': options.recursive = true; return true;
    case 'n': options.noOverwrite = true; return true;
    case 'q': options.quiet = true; return true;
    case 'v': options.verbose = true; return true;
    case '0': options.nulSeparated = true; return true;
    case OPT_PROGRESS: return SetProgress(value, options, error);
    // Clears the JSON form too, so "--progress=json --no-progress" asks for no progress at all.
    case OPT_NO_PROGRESS: options.progress = 0; options.progressJson = false; return true;
    case OPT_JSON: options.json = true; return true;
    case OPT_INFO: options.info = true; return true;
    case OPT_SALVAGE: options.salvage = true; return true;
    case OPT_FASTSTART: options.faststart = true; return true;
    case OPT_DRY_RUN: options.dryRun = true; return true;
    case OPT_FILES_FROM: return SetName(value, N_("the list of paths (--files-from) is empty"), options.filesFrom, error);
    case OPT_THUMBNAIL: return SetName(value, N_("the thumbnails' folder is empty"), options.thumbnailDir, error);
    case OPT_JOIN: return SetName(value, N_("the joined MP4's name is empty"), options.joinOutput, error);
    case OPT_WATCH: return SetName(value, N_("the watched folder's name is empty"), options.watchDir, error);
    case OPT_SETTLE: return SetSettle(value, options, error);
    case OPT_MANIFEST: return SetName(value, N_("the manifest's name (--manifest) is empty"), options.manifest, error);
    case OPT_VERIFY: options.verify = true; return true;
    case OPT_SHEET:
        if (ParseSheetSize(value, options.sheetColumns, options.sheetRows)) return true;
        error = Fmt(_("invalid sheet '{1}': --sheet takes COLSxROWS, each 1 to 16"), {value});
        return false;
    case OPT_BUSY: options.sheetBusy = true; return true;
    case OPT_FROM:
    case OPT_TO:
    case OPT_DURATION: return SetClock(id, value, options, error);
    default: return true;
    }
}

// The clip's span: a length above 0, and an end after its start.
bool CheckClip(Options& options, std::string& error)
{
    // Exactly 0 can only come from the user, as a duration not given is negative.
    if (options.clipDuration == 0) {
        error = _("the clip's --duration is 0: give a length above 0");
        return false;
    }
    // A clip with only an end or a length starts at the beginning of the recording.
    if ((options.clipTo >= 0 || options.clipDuration >= 0) && options.clipFrom < 0) options.clipFrom = 0;
    // From here on the start and the end describe the clip: --from 1:00 --duration 30 gives an end
    // of 90 seconds. No --to is lost by this, because kClipRules has already refused the two
    // together.
    if (options.clipDuration >= 0) options.clipTo = options.clipFrom + options.clipDuration;
    // An end equal to the start is refused too, since "--from 90 --to 1:30" would be an empty
    // clip.
    if (options.clipTo >= 0 && options.clipTo <= options.clipFrom) {
        error = Fmt(_("the clip ends (--to {1}) before it starts (--from {2}): its end must come after its start"),
                    {ClockText(options.clipTo, {.millis = true}), ClockText(options.clipFrom, {.millis = true})});
        return false;
    }
    return true;
}

// -o names a folder, or with a name of the MP4 family that is not a folder, the one MP4.
void TakeOutputFile(Options& options)
{
    std::error_code ec;
    // An existing folder called clips.mp4 stays a folder. With the error code passed, a path that
    // cannot be looked up does not throw and counts as no folder.
    if (options.outputDir.empty() || !IsMp4Name(options.outputDir) || std::filesystem::is_directory(platform::FsPath(options.outputDir), ec))
        return;
    // After the move outputDir holds an unspecified value, hence the clear that follows. At most
    // one of the two names is set afterwards, and the later checks rely on that.
    options.outputFile = std::move(options.outputDir);
    options.outputDir.clear();
}

// Names of other containers and of raw streams: -o of one that is not there would make a folder
// of that name, where the user meant a file kestrel-convert does not write.
constexpr const char* kVideoExtensions[] = {".mkv", ".avi", ".mov", ".qt", ".ts", ".mts", ".m2ts", ".flv", ".f4v",
                                            ".webm", ".wmv", ".asf", ".3gp", ".3g2", ".mpg", ".mpeg", ".m2v", ".vob",
                                            ".ogv", ".mxf", ".rm", ".rmvb", ".divx", ".dav", ".h264", ".h265",
                                            ".264", ".265", ".hevc", ".avc"};

bool CheckOutputFolder(const Options& options, std::string& error)
{
    if (options.outputDir.empty()) return true;
    std::error_code ec;
    // Whatever already stands under the name, even a link to nothing, is accepted here, because no
    // folder of that name would be made by mistake.
    if (std::filesystem::exists(std::filesystem::symlink_status(platform::FsPath(options.outputDir), ec))) return true;
    for (const char* extension : kVideoExtensions) {
        if (!EndsWithInAnyCase(options.outputDir, extension)) continue;
        error = Fmt(_("-o {1} would be made as a folder: kestrel-convert writes MP4s only; give FILE.mp4 (or .m4v) "
                      "for one MP4, or a folder"),
                    {options.outputDir});
        return false;
    }
    return true;
}

// The MP4 --join writes comes first and is named as one.
bool CheckJoinName(const Options& options, std::string& error)
{
    if (options.joinOutput.empty()) return true;
    // Tested first, so that "--join a.h264 b.h264", where the MP4 was forgotten, gets the message
    // about the order and not the one about the ending.
    if (IsRecordingName(options.joinOutput)) {
        error = Fmt(_("--join takes the MP4 to write first: --join FILE.mp4 RECORDING... ('{1}' is a recording's name)"),
                    {options.joinOutput});
    } else if (!IsMp4Name(options.joinOutput)) {
        error = Fmt(_("--join writes an MP4: its FILE must end in .mp4 or .m4v, not '{1}'"), {options.joinOutput});
    }
    // Works because error is still empty on entry: the parse stops at the first check that sets
    // it.
    return error.empty();
}

// What the rules look at: an option, or one of a group that the messages name together.
enum class Given {
    // Must stay first, with the value 0: the places a rule leaves unfilled in its array are
    // zero-initialized and so read as None.
    None,
    Info,
    Verify,
    Watch,
    Join,
    Clip,           // --from, --to or --duration
    To,
    Duration,
    Output,         // -o, of a folder or of the one MP4
    OutputFile,     // -o FILE.mp4
    PathsGiven,     // PATH or --files-from
    FilesFrom,
    Recursive,
    NoClobber,
    Faststart,
    DryRun,
    Progress,       // --progress, =json too
    ProgressJson,
    Quiet,
    Manifest,
    Thumbnail,
    Sheet,
    Busy,
    Settle,
    Nul,
};

struct GivenOptions {
    // A reference, so that rules checked later see what TakeOutputFile and CheckClip have changed
    // in the meantime.
    const Options& options;
    // Kept apart because the settle time has a default, and its value does not show whether the
    // user gave it.
    bool settleGiven;
};

bool Has(const GivenOptions& g, Given given)
{
    const Options& o = g.options;
    switch (given) {
    // Makes the unfilled places of a rule count as not given.
    case Given::None: return false;
    case Given::Info: return o.info;
    case Given::Verify: return o.verify;
    case Given::Watch: return !o.watchDir.empty();
    case Given::Join: return !o.joinOutput.empty();
    case Given::Clip: return o.clipFrom >= 0 || o.clipTo >= 0 || o.clipDuration >= 0;
    case Given::To: return o.clipTo >= 0;
    case Given::Duration: return o.clipDuration >= 0;
    // Looks at both fields, so the answer is the same before and after TakeOutputFile moves the
    // name.
    case Given::Output: return !o.outputDir.empty() || !o.outputFile.empty();
    case Given::OutputFile: return !o.outputFile.empty();
    case Given::PathsGiven: return !o.paths.empty() || !o.filesFrom.empty();
    case Given::FilesFrom: return !o.filesFrom.empty();
    case Given::Recursive: return o.recursive;
    case Given::NoClobber: return o.noOverwrite;
    case Given::Faststart: return o.faststart;
    case Given::DryRun: return o.dryRun;
    // 1 is an explicit request; --no-progress stores 0, so it goes together with -q and --watch.
    case Given::Progress: return o.progress == 1;
    case Given::ProgressJson: return o.progressJson;
    case Given::Quiet: return o.quiet;
    case Given::Manifest: return !o.manifest.empty();
    case Given::Thumbnail: return !o.thumbnailDir.empty();
    // The columns are 0 or less until --sheet has been read.
    case Given::Sheet: return o.sheetColumns > 0;
    case Given::Busy: return o.sheetBusy;
    case Given::Settle: return g.settleGiven;
    case Given::Nul: return o.nulSeparated;
    }
    return false;
}

// As the messages name them.
const char* NameOf(Given given)
{
    // Needs a name for each option that an Excludes rule puts into its message as {1}. The others
    // fall to the empty text, as does None, which is what a broken Requires rule passes.
    switch (given) {
    case Given::Info: return "--info";
    case Given::Join: return "--join";
    case Given::Clip: return "--from, --to, --duration";
    case Given::Output: return "-o";
    case Given::OutputFile: return "-o FILE.mp4";
    case Given::PathsGiven: return "PATH, --files-from";
    case Given::FilesFrom: return "--files-from";
    case Given::Recursive: return "-r";
    case Given::NoClobber: return "-n";
    case Given::Faststart: return "--faststart";
    case Given::DryRun: return "--dry-run";
    case Given::Progress: return "--progress";
    case Given::ProgressJson: return "--progress=json";
    case Given::Manifest: return "--manifest";
    default: return "";
    }
}

// With `when` given: Excludes fails on the first of `others` given too, and the message names it
// as {1}; Requires fails when none of `others` is given.
enum class RuleKind { Excludes, Requires };
struct Rule {
    Given when;
    RuleKind kind;
    // Seven places, as many as the longest rules fill; shorter rules leave the rest as None. A
    // longer list needs a larger array here and in FirstGiven.
    std::array<Given, 7> others;
    const char* message;
};

// --verify reads an MP4 and a recording and writes nothing: only --manifest (to check against) and
// the options of messages go with it. Checked before -o is taken as a folder or the one MP4.
constexpr Rule kVerifyRules[] = {
    {Given::Verify, RuleKind::Excludes,
     {Given::Info, Given::Clip, Given::Join, Given::Output, Given::DryRun, Given::FilesFrom, Given::Recursive},
     N_("--verify checks one MP4 against one recording and writes nothing: {1} cannot be combined with it")},
};

// A table of its own because it has to run before CheckClip, which turns a duration into an end:
// after that, --duration alone would look like --to and --duration together.
constexpr Rule kClipRules[] = {
    {Given::To, RuleKind::Excludes, {Given::Duration}, N_("--to and --duration both give the clip's end; give one of them")},
};

// After the clip and the MP4 of --join are known good, in the order they are checked.
constexpr Rule kRules[] = {
    {Given::Join, RuleKind::Excludes, {Given::Clip}, N_("--join and a clip (--from, --to, --duration) cannot be combined")},
    {Given::Join, RuleKind::Excludes, {Given::Output},
     N_("--join names the one MP4 it writes: -o cannot be combined with it (give the folder in FILE)")},
    // --info writes nothing and converts nothing: the options of a conversion mean nothing to it.
    {Given::Thumbnail, RuleKind::Requires, {Given::Info},
     N_("--thumbnail is for --info: it writes the pictures of the recordings described")},
    {Given::Sheet, RuleKind::Requires, {Given::Thumbnail},
     N_("--sheet is for --info --thumbnail: it says what each recording's picture shows")},
    {Given::Busy, RuleKind::Requires, {Given::Sheet}, N_("--busy is for --sheet: it picks the sheet's key frames")},
    {Given::Info, RuleKind::Excludes,
     {Given::Clip, Given::Join, Given::NoClobber, Given::Faststart, Given::DryRun, Given::ProgressJson, Given::Manifest},
     N_("--info describes whole recordings and writes nothing: {1} cannot be combined with it")},
    // --watch converts what arrives in its one folder, each recording into its own MP4, for as long as it runs.
    {Given::Settle, RuleKind::Requires, {Given::Watch},
     N_("--settle is for --watch: it says when a recording there is complete")},
    {Given::Watch, RuleKind::Excludes,
     {Given::PathsGiven, Given::Info, Given::Join, Given::Clip, Given::DryRun, Given::OutputFile, Given::Progress},
     N_("--watch converts each recording that arrives in its folder: {1} cannot be combined with it")},
    {Given::Quiet, RuleKind::Excludes, {Given::ProgressJson},
     N_("-q and --progress=json cannot be combined: -q shows no progress")},
    {Given::Quiet, RuleKind::Excludes, {Given::Progress}, N_("-q and --progress cannot be combined: -q shows no progress")},
    {Given::Manifest, RuleKind::Excludes, {Given::DryRun}, N_("--dry-run touches no file: --manifest cannot be combined with it")},
    {Given::Nul, RuleKind::Requires, {Given::FilesFrom}, N_("-0 is for --files-from: it says how the paths in its FILE end")},
};

// The first of others that is given; Given::None when none is.
Given FirstGiven(const GivenOptions& g, const std::array<Given, 7>& others)
{
    // The order within a rule decides which option the message names when several clash.
    for (Given other : others)
        if (Has(g, other)) return other;
    return Given::None;
}

// The first rule broken, said in error; true when none is.
template <size_t N>
bool Obeys(const Rule (&rules)[N], const GivenOptions& g, std::string& error)
{
    for (const Rule& rule : rules) {
        if (!Has(g, rule.when)) continue;
        const Given other = FirstGiven(g, rule.others);
        // For --sheet without --thumbnail nothing is found, which breaks a Requires rule; for
        // --join with -o, Output is found, which breaks an Excludes rule.
        const bool broken = rule.kind == RuleKind::Excludes ? other != Given::None : other == Given::None;
        if (!broken) continue;
        // Messages without {1} simply do not use the name.
        error = Fmt(_(rule.message), {NameOf(other)});
        return false;
    }
    return true;
}

bool CheckVerifyPaths(const Options& options, std::string& error)
{
    // Counts the paths of the command line alone, which is enough because --files-from has been
    // refused with --verify by then.
    if (!options.verify || options.paths.size() == 2) return true;
    error = _("--verify takes two paths: the MP4, then the recording (--verify FILE.mp4 RECORDING)");
    return false;
}

// The options that only make sense together, or not at all together.
bool CheckCombination(Options& options, bool settleGiven, std::string& error)
{
    const GivenOptions given{options, settleGiven};
    if (!Obeys(kVerifyRules, given, error) || !CheckVerifyPaths(options, error)) return false;
    TakeOutputFile(options);
    // The chain stops at the first failure, so one reason is reported. TakeOutputFile has to come
    // before it: CheckOutputFolder would otherwise take a new FILE.mp4 for a folder, and the rule
    // of --watch against -o FILE.mp4 would not see one.
    return CheckOutputFolder(options, error) && Obeys(kClipRules, given, error) && CheckClip(options, error) &&
           CheckJoinName(options, error) && Obeys(kRules, given, error);
}

}  // namespace

// Judges the name alone; whether a file or a folder stands there is for the caller to find out.
bool IsMp4Name(const std::string& path) { return EndsWithInAnyCase(path, ".mp4") || EndsWithInAnyCase(path, ".m4v"); }

bool IsRecordingName(const std::string& path)
{
    // Only the last part of the path counts, so a folder with .h264 in its name does not make a
    // recording of what it holds.
    std::string name = platform::BaseName(path);
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // bytes of UTF-8 names can be where char is signed.
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Found anywhere in the name and not just at its end, so cam.h264.1 counts as a recording's
    // name.
    return name.find(".h264") != std::string::npos;
}

bool ParseClock(const char* text, double& seconds)
{
    // Up to three fields of digits separated by ':', the last one with an optional fraction.
    double fields[3] = {0, 0, 0};
    int count = 0;
    const char* p = text;
    while (count < 3) {
        // A field begins with a digit, so an empty text, "-5" and ":30" fail.
        if (*p < '0' || *p > '9') return false;
        double v = 0;
        while (*p >= '0' && *p <= '9') v = v * 10 + (*p++ - '0');
        fields[count++] = v;
        if (*p != ':') break;
        ++p;
    }
    double fraction = 0;
    if (*p == '.') {
        // Each digit weighs a tenth of the one before, for as many digits as there are: ".25" adds
        // 0.2 and 0.05.
        double scale = 0.1;
        // A point needs a digit behind it, so "5." fails.
        if (*++p < '0' || *p > '9') return false;
        for (; *p >= '0' && *p <= '9'; ++p, scale /= 10) fraction += (*p - '0') * scale;
    }
    if (*p != '\0') return false;
    // Starts at the second field because the first has no such limit: "90:00" is 5400 seconds,
    // while "1:60" fails.
    for (int i = 1; i < count; ++i)
        if (fields[i] >= 60) return false;  // minutes and seconds behind a ':' stay below 60
    // First written here, after the last check, so a text that fails leaves the caller's value as
    // it was.
    seconds = 0;
    // Each step moves the earlier fields up by a factor of 60: 1:02:03 goes through 1 and 62 to
    // 3723.
    for (int i = 0; i < count; ++i) seconds = seconds * 60 + fields[i];
    seconds += fraction;
    return true;
}

std::vector<std::string> SplitPathList(const std::string& text, bool nulSeparated, bool keepCarriageReturn)
{
    // With NUL as the end, line breaks and carriage returns belong to the names.
    const char end = nulSeparated ? '\0' : '\n';
    std::vector<std::string> paths;
    size_t from = 0;
    while (from < text.size()) {
        size_t to = text.find(end, from);
        // The last path needs no terminator.
        if (to == std::string::npos) to = text.size();
        size_t last = to;
        // Drops the '\r' of a Windows line break, unless the caller says that names here may
        // really end with one.
        if (!nulSeparated && !keepCarriageReturn && last > from && text[last - 1] == '\r') --last;
        // Empty entries are skipped: "a\r\n\nb" gives "a" and "b" when carriage returns are
        // dropped.
        if (last > from) paths.push_back(text.substr(from, last - from));
        from = to + 1;
    }
    return paths;
}

bool ReadPaths(const std::string& file, bool nulSeparated, std::vector<std::string>& paths, std::string& error)
{
    FILE* in = file == "-" ? stdin : platform::OpenFileForReading(file);
    if (in == nullptr) {
        error = Fmt(_("cannot read the list of paths {1}: {2}"), {file, std::strerror(errno)});
        return false;
    }
    // The whole list is read before it is split, so a read error adds no paths and a name cannot
    // be cut at the edge of a buffer.
    std::string text;
    char buf[65536];
    size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, in)) > 0) text.append(buf, n);
    // Saved before fclose, which may change errno.
    const int readError = std::ferror(in) != 0 ? errno : 0;
    // stdin was not opened here, so it is not closed here.
    if (in != stdin) std::fclose(in);
    if (readError != 0) {
        error = Fmt(_("cannot read the list of paths {1}: {2}"), {file, std::strerror(readError)});
        return false;
    }
    // Added behind the paths already there, in the order of the list.
    for (std::string& p : SplitPathList(text, nulSeparated, platform::NamesMayEndWithCarriageReturn()))
        paths.push_back(std::move(p));
    return true;
}

const std::string& Usage()
{
    // Built at the first call and kept, so the language of the messages has to be set up before
    // that.
    static const std::string usage = BuildUsage();
    return usage;
}

namespace {

std::vector<option> LongOptions()
{
    std::vector<option> longOptions;
    // Aliases get rows of their own with the same id, so both names reach the same case in Apply.
    for (const OptionDef& o : kOptions) {
        int has = no_argument;
        if (o.value == Value::Required) has = required_argument;
        if (o.value == Value::Optional) has = optional_argument;
        // The null flag makes getopt_long return the id instead of storing it. The name points
        // into the constant table, so it stays valid.
        longOptions.push_back({o.longName, has, nullptr, o.id});
    }
    // getopt_long finds the end of the array by this row of zeros.
    longOptions.push_back({nullptr, 0, nullptr, 0});
    return longOptions;
}

}  // namespace

ParseResult ParseOptions(int argc, char** argv, Options& options, std::string& error)
{
    // Both tables are passed to getopt_long as bare pointers, so they have to outlive the loop.
    const std::vector<option> longOptions = LongOptions();
    const std::string shortOptions = ShortOptions();

    // Keeps getopt_long from printing its own messages; GetoptError words them instead, in the
    // user's language.
    opterr = 0;
    optind = 0;  // 0 makes glibc start afresh, so parsing twice in one process works
    bool settleGiven = false;
    for (;;) {
        int longIndex = -1;
        const int id = getopt_long(argc, argv, shortOptions.c_str(), longOptions.data(), &longIndex);
        if (id == -1) break;
        if (id == '?' || id == ':') {
            error = GetoptError(id, argv);
            return ParseResult::BadUsage;
        }
        // Returns at once, so what follows is not looked at: "--help -j 0" prints the help, but
        // "-j 0 --help" is bad usage.
        if (id == 'h') return ParseResult::Help;
        if (id == OPT_VERSION) return ParseResult::Version;
        // optarg is null for options without a value, and their cases in Apply do not touch it.
        if (!Apply(id, optarg, options, error)) return ParseResult::BadUsage;
        settleGiven = settleGiven || id == OPT_SETTLE;
    }
    // glibc's getopt_long moves the arguments that are not options to the end of argv, so paths
    // may stand between options and keep their order.
    for (int i = optind; i < argc; ++i) options.paths.emplace_back(argv[i]);
    // Comes before the test for missing paths, so --verify without any gets the message that
    // explains its two paths.
    if (!CheckCombination(options, settleGiven, error)) return ParseResult::BadUsage;
    if (platform::WindowsNamesOnly() && !CheckWindowsNames(options, error)) return ParseResult::BadUsage;
    // A list or a watched folder is enough for now; whether the list holds any path is known only
    // after ReadPaths.
    if (options.paths.empty() && options.filesFrom.empty() && options.watchDir.empty()) {
        error = _("no recording or folder given");
        return ParseResult::BadUsage;
    }
    return ParseResult::Run;
}

}  // namespace kestrel::cli

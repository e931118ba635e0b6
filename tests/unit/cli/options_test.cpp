// The command line's parsing as tables: times, option forms and the combinations refused as usage
// errors, names of the MP4 family, and the lists --files-from reads.
#include <gtest/gtest.h>

#include "cli/options.h"

namespace kestrel::cli {
namespace {

// Checks the command line's parsing from tables whose rows pair an input with what must come out.
// Parse() turns a row's arguments into an argv for ParseOptions; accepted rows then inspect the
// Options with a function of their own, and refused rows compare the exact error text. ParseClock,
// the file name tests and SplitPathList are called directly. A reworded message or a reordered
// check in the parser therefore needs its rows changed here.
TEST(Options, ClockTimes)
{
    // The first part of a time may be large, but a part after a colon stays below 60: "100:00" is
    // 100 * 60 = 6000 seconds, while "1:60" is refused. At most three parts are taken, and a
    // decimal point needs digits on both sides. For example, "13:20.250" is 13 * 60 + 20.25 =
    // 800.25.
    struct Case {
        const char* text;
        bool ok;
        // Not compared in rows that are refused; the 0 there is only a filler.
        double seconds;
    } cases[] = {
        {"0", true, 0},       {"90", true, 90},         {"1:30", true, 90},      {"01:02:03", true, 3723},
        {"1.5", true, 1.5},   {"13:20.250", true, 800.25}, {"100:00", true, 6000}, {"1:02:03.004", true, 3723.004},
        {"1:60", false, 0},   {"1:00:60", false, 0},    {"1:2:3:4", false, 0},   {"", false, 0},
        {"-1", false, 0},     {"1.", false, 0},         {".5", false, 0},        {"1:", false, 0},
        {"1e3", false, 0},    {"1 ", false, 0},         {"1,5", false, 0},
    };
    for (const Case& c : cases) {
        // No row expects -7, so a parser that reports success without storing a time is caught.
        double seconds = -7;
        EXPECT_EQ(ParseClock(c.text, seconds), c.ok) << c.text;
        if (c.ok) {
            // A tolerance, because fractions such as 3723.004 have no exact binary form and adding
            // up the parts may round differently.
            EXPECT_NEAR(seconds, c.seconds, 1e-9) << c.text;
        }
    }
}

// Takes the arguments by value because it adds to them and argv needs writable characters. They
// are gone when this returns, so options must not keep pointers into them.
ParseResult Parse(std::vector<std::string> args, Options& options, std::string& error)
{
    // Must come before the pointers are collected: inserting moves the strings and may reallocate
    // the vector, which would leave earlier pointers dangling.
    args.insert(args.begin(), "kestrel-convert");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    // Ends the array with a null pointer, as main's argv does. The count passed below comes from
    // args and leaves it out.
    argv.push_back(nullptr);
    return ParseOptions(static_cast<int>(args.size()), argv.data(), options, error);
}

// The value of -o decides which field it fills: a name ending in .mp4 or .m4v, in either case,
// sets outputFile, and the rows with other names set outputDir. "x.mkv.d" is a folder because only
// the end of the name counts. --no-progress after --progress=json also clears the JSON flag.
TEST(Options, WhatEachFormSets)
{
    struct Case {
        std::vector<std::string> args;
        // A plain function pointer, so a row's lambda cannot capture anything and sees only the
        // parsed options.
        void (*check)(const Options&);
    } cases[] = {
        {{"-rnj4", "--from=1:00", "--duration", "30", "--", "-odd.h264"},
         [](const Options& o) {
             // One bundle, "-rnj4", sets both flags, and j takes the rest of the word as its
             // value.
             EXPECT_TRUE(o.recursive && o.noOverwrite);
             EXPECT_EQ(o.jobs, 4);
             EXPECT_DOUBLE_EQ(o.clipFrom, 60);
             // The clip is stored as a start and an end, so --duration is added to --from: 60 + 30
             // = 90.
             EXPECT_DOUBLE_EQ(o.clipTo, 90);
             // After "--" a leading dash no longer makes an option.
             EXPECT_EQ(o.paths, std::vector<std::string>{"-odd.h264"});
         }},
        {{"-o", "out", "a.h264"}, [](const Options& o) { EXPECT_EQ(o.outputDir, "out"); EXPECT_EQ(o.outputFile, ""); }},
        {{"-o", "evening.MP4", "a.h264"}, [](const Options& o) { EXPECT_EQ(o.outputFile, "evening.MP4"); EXPECT_EQ(o.outputDir, ""); }},
        {{"--output=x.m4v", "a.h264"}, [](const Options& o) { EXPECT_EQ(o.outputFile, "x.m4v"); }},
        {{"-o", "x.mkv.d", "a.h264"}, [](const Options& o) { EXPECT_EQ(o.outputDir, "x.mkv.d"); }},  // a folder of that name
        {{"--from", "9999:59:59.999", "a.h264"}, [](const Options& o) { EXPECT_DOUBLE_EQ(o.clipFrom, 9999 * 3600 + 3599.999); }},
        {{"--progress", "a.h264"}, [](const Options& o) { EXPECT_EQ(o.progress, 1); EXPECT_FALSE(o.progressJson); }},
        {{"--progress=json", "a.h264"}, [](const Options& o) { EXPECT_TRUE(o.progressJson); }},
        {{"--progress=json", "--no-progress", "a.h264"}, [](const Options& o) { EXPECT_EQ(o.progress, 0); EXPECT_FALSE(o.progressJson); }},
        {{"--files-from", "-", "-0"}, [](const Options& o) { EXPECT_EQ(o.filesFrom, "-"); EXPECT_TRUE(o.nulSeparated); EXPECT_TRUE(o.paths.empty()); }},
        {{"--dry-run", "--join", "j.mp4", "a.h264"}, [](const Options& o) { EXPECT_TRUE(o.dryRun); EXPECT_EQ(o.joinOutput, "j.mp4"); }},
        {{"--to", "1:00", "a.h264"}, [](const Options& o) { EXPECT_DOUBLE_EQ(o.clipFrom, 0); EXPECT_DOUBLE_EQ(o.clipTo, 60); }},
        {{"--info", "-o", "out", "-r", "--salvage", "a.h264"}, [](const Options& o) { EXPECT_TRUE(o.info && o.salvage); }},
        {{"--watch", "/srv/cam", "-rj2", "--settle", "2.5", "-o", "out"},
         [](const Options& o) {
             EXPECT_EQ(o.watchDir, "/srv/cam");
             // Fractions of a second are accepted here; the next row, without --settle, expects
             // the default of 10.
             EXPECT_DOUBLE_EQ(o.settleSeconds, 2.5);
             EXPECT_EQ(o.outputDir, "out");
             // The watched folder is kept in watchDir alone and does not count as a path.
             EXPECT_TRUE(o.paths.empty() && o.recursive);
         }},
        {{"--watch=in"}, [](const Options& o) { EXPECT_EQ(o.watchDir, "in"); EXPECT_DOUBLE_EQ(o.settleSeconds, 10); }},
        {{"--manifest", "sums", "-j", "2", "a.h264"}, [](const Options& o) { EXPECT_EQ(o.manifest, "sums"); }},
        {{"--verify", "a.mp4", "a.h264", "--manifest=sums"},
         [](const Options& o) {
             EXPECT_TRUE(o.verify);
             EXPECT_EQ(o.manifest, "sums");
             // The paths keep their order, which matters because --verify takes the MP4 first.
             // --manifest after them is still read as an option.
             EXPECT_EQ(o.paths, (std::vector<std::string>{"a.mp4", "a.h264"}));
         }},
    };
    for (const Case& c : cases) {
        // New for every row, so the defaults a row checks, such as a clipFrom of 0 with only --to,
        // cannot be left over from the row before.
        Options o;
        std::string error;
        // Printing args[0] needs at least one argument in each row of this table. A failure here
        // does not stop the row: its check still runs.
        EXPECT_EQ(Parse(c.args, o, error), ParseResult::Run) << c.args[0] << ": " << error;
        c.check(o);
    }
}

// The rows with several mistakes pin the order of the checks. "--join a.h264 --from 1" complains
// about the name, "--info --join a.mp4 --from 1" about joining a clip, and "--watch in --info
// --join a.mp4" about --info with --join. So the name given to --join is checked first, then
// --join with a clip, then --info with --join, and only later --watch with --info. Moving a check
// in the parser can change which message these rows get.
TEST(Options, CombinationsThatMeanNothingAreUsageErrors)
{
    struct Case {
        // The time limit is tested right at its edge: 9999:59:59.999 is 35999999.999 seconds, so
        // "36000000" and "10000:00:00", both 10000 * 3600, are just too large. The twenty-digit
        // time is beyond 64 bits and must be reported as out of range too.
        std::vector<std::string> args;
        // The full text, values included. Some values are quoted as typed, such as '10000:00:00',
        // but the clip's two ends are written out anew: "59.999" appears as 0:59.999 and "1:00" as
        // 1:00.000. Long and short forms share one message, so --null is answered with the words
        // for -0.
        std::string error;
    } cases[] = {
        {{}, "no recording or folder given"},
        {{"--watch", "in", "a.h264"}, "--watch converts each recording that arrives in its folder: PATH, --files-from cannot be combined with it"},
        {{"--watch", "in", "--info"}, "--watch converts each recording that arrives in its folder: --info cannot be combined with it"},
        {{"--watch", "in", "-o", "x.mp4"}, "--watch converts each recording that arrives in its folder: -o FILE.mp4 cannot be combined with it"},
        {{"--watch", "in", "--progress"}, "--watch converts each recording that arrives in its folder: --progress cannot be combined with it"},
        {{"--watch", ""}, "the watched folder's name is empty"},
        {{"--settle", "3", "a.h264"}, "--settle is for --watch: it says when a recording there is complete"},
        {{"--watch", "in", "--settle", "0"}, "invalid settle time '0': --settle takes seconds above 0, up to 86400"},
        {{"--watch", "in", "--settle", "5s"}, "invalid settle time '5s': --settle takes seconds above 0, up to 86400"},
        {{"--join", "a.H264", "b.h264"}, "--join takes the MP4 to write first: --join FILE.mp4 RECORDING... ('a.H264' is a recording's name)"},
        {{"--join", "a.h264.mp4x", "b.h264"}, "--join takes the MP4 to write first: --join FILE.mp4 RECORDING... ('a.h264.mp4x' is a recording's name)"},
        {{"--join", "a.mov", "b.h264"}, "--join writes an MP4: its FILE must end in .mp4 or .m4v, not 'a.mov'"},
        {{"--join", "a.mp4", "-o", "x.mp4", "b.h264"}, "--join names the one MP4 it writes: -o cannot be combined with it (give the folder in FILE)"},
        {{"--info", "--to", "3", "b.h264"}, "--info describes whole recordings and writes nothing: --from, --to, --duration cannot be combined with it"},
        {{"--info", "--progress=json", "b.h264"}, "--info describes whole recordings and writes nothing: --progress=json cannot be combined with it"},
        {{"--to", "1", "--duration", "1", "b.h264"}, "--to and --duration both give the clip's end; give one of them"},
        {{"--from", "1:00", "--to", "59.999", "b.h264"},
         "the clip ends (--to 0:59.999) before it starts (--from 1:00.000): its end must come after its start"},
        {{"--duration", "0.000", "b.h264"}, "the clip's --duration is 0: give a length above 0"},
        {{"--from", "99999999999999999999", "b.h264"}, "time '99999999999999999999' is out of range: the most is 9999:59:59.999"},
        {{"--to", "10000:00:00", "b.h264"}, "time '10000:00:00' is out of range: the most is 9999:59:59.999"},
        {{"--duration", "36000000", "b.h264"}, "time '36000000' is out of range: the most is 9999:59:59.999"},
        {{"-o", "y.mkv", "b.h264"},
         "-o y.mkv would be made as a folder: kestrel-convert writes MP4s only; give FILE.mp4 (or .m4v) for one MP4, or a folder"},
        {{"-o", "out/cam.H265", "b.h264"},
         "-o out/cam.H265 would be made as a folder: kestrel-convert writes MP4s only; give FILE.mp4 (or .m4v) for one MP4, or a folder"},
        {{"--output=clip.MPEG", "b.h264"},
         "-o clip.MPEG would be made as a folder: kestrel-convert writes MP4s only; give FILE.mp4 (or .m4v) for one MP4, or a folder"},
        {{"-q", "--progress", "b.h264"}, "-q and --progress cannot be combined: -q shows no progress"},
        {{"--null", "b.h264"}, "-0 is for --files-from: it says how the paths in its FILE end"},
        {{"--files-from="}, "the list of paths (--files-from) is empty"},
        {{"-j", "0", "b.h264"}, "invalid number of jobs '0': -j takes 1 to 256"},
        {{"--quiet=1", "b.h264"}, "option '--quiet' takes no value"},
        {{"--from"}, "option '--from' needs a value"},
        {{"--manifest="}, "the manifest's name (--manifest) is empty"},
        {{"--manifest", "m", "--dry-run", "b.h264"}, "--dry-run touches no file: --manifest cannot be combined with it"},
        {{"--info", "--manifest", "m", "b.h264"}, "--info describes whole recordings and writes nothing: --manifest cannot be combined with it"},
        {{"--verify", "a.mp4"}, "--verify takes two paths: the MP4, then the recording (--verify FILE.mp4 RECORDING)"},
        {{"--verify", "--from", "1", "a.mp4", "b.h264"},
         "--verify checks one MP4 against one recording and writes nothing: --from, --to, --duration cannot be combined with it"},
        {{"--verify", "--join", "j.mp4", "a.mp4", "b.h264"},
         "--verify checks one MP4 against one recording and writes nothing: --join cannot be combined with it"},
        {{"--verify", "--info", "a.mp4", "b.h264"}, "--verify checks one MP4 against one recording and writes nothing: --info cannot be combined with it"},
        {{"--verify", "-o", "out", "a.mp4", "b.h264"}, "--verify checks one MP4 against one recording and writes nothing: -o cannot be combined with it"},
        {{"--verify", "--dry-run", "a.mp4", "b.h264"}, "--verify checks one MP4 against one recording and writes nothing: --dry-run cannot be combined with it"},
        {{"--verify", "--files-from", "list", "a.mp4", "b.h264"}, "--verify checks one MP4 against one recording and writes nothing: --files-from cannot be combined with it"},
        {{"--verify", "-r", "a.mp4", "b.h264"}, "--verify checks one MP4 against one recording and writes nothing: -r cannot be combined with it"},
        {{"--info", "-n", "b.h264"}, "--info describes whole recordings and writes nothing: -n cannot be combined with it"},
        {{"--info", "--faststart", "b.h264"}, "--info describes whole recordings and writes nothing: --faststart cannot be combined with it"},
        {{"--info", "--dry-run", "b.h264"}, "--info describes whole recordings and writes nothing: --dry-run cannot be combined with it"},
        {{"--watch", "in", "--from", "1"}, "--watch converts each recording that arrives in its folder: --from, --to, --duration cannot be combined with it"},
        {{"--watch", "in", "--dry-run"}, "--watch converts each recording that arrives in its folder: --dry-run cannot be combined with it"},
        {{"--thumbnail", "t", "b.h264"}, "--thumbnail is for --info: it writes the pictures of the recordings described"},
        {{"--info", "--sheet", "2x2", "b.h264"}, "--sheet is for --info --thumbnail: it says what each recording's picture shows"},
        {{"--info", "--thumbnail", "t", "--busy", "b.h264"}, "--busy is for --sheet: it picks the sheet's key frames"},
        {{"-q", "--progress=json", "b.h264"}, "-q and --progress=json cannot be combined: -q shows no progress"},
        {{"--join", "a.mp4", "--from", "1", "b.h264"}, "--join and a clip (--from, --to, --duration) cannot be combined"},
        {{"--join", "a.mp4", "-o", "out", "b.h264"}, "--join names the one MP4 it writes: -o cannot be combined with it (give the folder in FILE)"},
        // Where several rules are broken, the first one checked is said.
        {{"--verify", "-o", "y.mkv", "a.mp4", "b.h264"}, "--verify checks one MP4 against one recording and writes nothing: -o cannot be combined with it"},
        {{"-o", "y.mkv", "--info", "--from", "1", "b.h264"}, "-o y.mkv would be made as a folder: kestrel-convert writes MP4s only; give FILE.mp4 (or .m4v) for one MP4, or a folder"},
        {{"--info", "--from", "1", "-n", "--dry-run", "b.h264"}, "--info describes whole recordings and writes nothing: --from, --to, --duration cannot be combined with it"},
        {{"--info", "--join", "a.mp4", "--from", "1", "b.h264"}, "--join and a clip (--from, --to, --duration) cannot be combined"},
        {{"--join", "a.h264", "--from", "1", "b.h264"}, "--join takes the MP4 to write first: --join FILE.mp4 RECORDING... ('a.h264' is a recording's name)"},
        {{"--watch", "in", "--info", "--join", "a.mp4"}, "--info describes whole recordings and writes nothing: --join cannot be combined with it"},
        {{"--watch", "in", "--settle", "3", "-q", "--progress"}, "--watch converts each recording that arrives in its folder: --progress cannot be combined with it"},
        {{"--thumbnail", "t", "--watch", "in"}, "--thumbnail is for --info: it writes the pictures of the recordings described"},
        {{"--verify", "--info", "--thumbnail", "t", "a.mp4"}, "--verify checks one MP4 against one recording and writes nothing: --info cannot be combined with it"},
        {{"--to", "1", "--duration", "0", "b.h264"}, "--to and --duration both give the clip's end; give one of them"},
        {{"--manifest", "m", "--dry-run", "--null", "b.h264"}, "--dry-run touches no file: --manifest cannot be combined with it"},
    };
    for (const Case& c : cases) {
        Options o;
        std::string error;
        // Labelled by the expected error and not by args[0], since the first row has no arguments
        // at all.
        EXPECT_EQ(Parse(c.args, o, error), ParseResult::BadUsage) << c.error;
        // Compared even when the result was wrong, so a failure also shows which message came
        // instead.
        EXPECT_EQ(error, c.error);
    }
}

TEST(Options, NamesOfTheMp4FamilyAndOfRecordings)
{
    // Case does not matter and only the file's own ending counts: a folder called dir.h264 changes
    // nothing.
    for (const char* name : {"a.mp4", "A.MP4", "dir.h264/x.mp4", "x.m4v", "x.M4v"}) EXPECT_TRUE(IsMp4Name(name)) << name;
    // The extension must come last and have its dot, so "a.mp4.part" and a bare "mp4" are refused.
    for (const char* name : {"a.mkv", "a.mp4.part", "mp4", "a.h264"}) EXPECT_FALSE(IsMp4Name(name)) << name;
    // Unlike the MP4 test, this one lets more text follow ".h264", as in "cam1.h264.bak". That is
    // also why --join refuses "a.h264.mp4x" above as a recording's name.
    for (const char* name : {"a.h264", "A.H264", "cam1.h264.bak", "dir/x.H264"}) EXPECT_TRUE(IsRecordingName(name)) << name;
    for (const char* name : {"x.mp4", "h264/x.mp4", "x.264"}) EXPECT_FALSE(IsRecordingName(name)) << name;
}

TEST(Options, PathListsByLineOrByNul)
{
    struct Case {
        // Rows with NUL bytes give their length, since a string built from a bare literal would
        // stop at the first NUL. "a\nb.h264" is 8 bytes, "c.h264" is 6, and the two NULs make 16.
        std::string text;
        bool nul;
        // Empty entries are dropped in both modes: two NULs in a row give no path, not two empty
        // ones.
        std::vector<std::string> paths;
    } cases[] = {
        {"a.h264\nb c.h264\n", false, {"a.h264", "b c.h264"}},
        {"a.h264\n\n\nlast.h264", false, {"a.h264", "last.h264"}},    // empty lines passed over, no final break
        {"cr.h264\r\n", false, {"cr.h264\r"}},                       // a CR may belong to a name
        {std::string("a\nb.h264\0c.h264\0", 16), true, {"a\nb.h264", "c.h264"}},  // NUL: line breaks in names
        {"", false, {}},
        {std::string("\0\0", 2), true, {}},
    };
    // With the third argument left out, a CR before the line break stays part of the name.
    for (const Case& c : cases) EXPECT_EQ(SplitPathList(c.text, c.nul), c.paths);
}

// Passing false as the third argument says that names here do not end with a CR, so one at the end
// of a line is removed. A line holding only a CR then counts as empty and is dropped, and the last
// line loses its CR even with no line break after it.
TEST(Options, PathListsWithCrlfWhereNoNameEndsWithCr)
{
    struct Case {
        std::string text;
        // With NUL as the separator the third argument changes nothing: "cr.h264" keeps its CR,
        // and the 9 bytes are 7 for the name, the CR and the NUL.
        bool nul;
        std::vector<std::string> paths;
    } cases[] = {
        {"C:\\in\\a.h264\r\nb.h264\r\n", false, {"C:\\in\\a.h264", "b.h264"}},
        {"\r\n\r\nlast.h264\r", false, {"last.h264"}},
        {"mixed.h264\nends.h264\r\n", false, {"mixed.h264", "ends.h264"}},
        {std::string("cr.h264\r\0", 9), true, {"cr.h264\r"}},  // NUL ends: a CR stays what it is
    };
    // The mixed row shows that the CR is looked for line by line, so a list may use both kinds of
    // line ending.
    for (const Case& c : cases) EXPECT_EQ(SplitPathList(c.text, c.nul, false), c.paths);
}

}  // namespace
}  // namespace kestrel::cli

// kestrel-convert's messages and plan: option forms, mistakes, the summary and what did not
// convert, names that hold control characters or bytes that are not UTF-8, folder name order.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>
#include <regex>
#include <sstream>

#include "convert/folder_listing.h"
#include "tests/e2e/e2e_util.h"
#include "tests/support/flat_json.h"

namespace kestrel::test {
namespace {

namespace fs = std::filesystem;

// Runs kestrel-convert as a separate program and checks what a caller sees: exit status, stdout,
// stderr and the files left behind. Three recordings (one that converts, one with a damaged
// record, one that is refused) are made once for the suite and shared through s_dir. Each test
// copies those it needs into dir, its own fresh folder, in which Cli also starts the program, so
// the shared recordings must stay unchanged. Text is compared in the tests, while UTF-8 and JSON
// are judged by Python, independently of the program's own code.
class CliOutput : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Made before the first test and held by a static pointer, because googletest builds a new
        // fixture object, and with it a new dir, for each test.
        s_dir = new TempDir;
        MakeRecording(*s_dir / "good.h264", {"--frames", "48", "--audio", "alaw", DataFile(kH264)});
        // The record given here counts from 0 while the program's messages count from 1: breaking
        // record 4 is reported as "malformed record 5" in the summary test.
        MakeRecording(*s_dir / "bad.h264", {"--frames", "8", "--bad-magic", "4", DataFile(kH264)});
        MakeRecording(*s_dir / "refused.h264", {"--frames", "8", "--first-type", "1", DataFile(kH264)});
    }
    static void TearDownTestSuite()
    {
        // Deleting the object here, rather than leaving it to the end of the process, lets
        // TempDir's destructor run while the test program is still whole.
        delete s_dir;
        s_dir = nullptr;
    }
    // The fixture is a bare name inside s_dir, but the target is a full path, since the copy is
    // made by the test process and not in the folder Cli runs in. The path comes back unchanged,
    // so a call can stand where an argument or an expected value is needed.
    std::string Put(const char* fixture, const std::string& to)
    {
        fs::create_directories(fs::path(to).parent_path());
        fs::copy_file(*s_dir / fixture, to, fs::copy_options::overwrite_existing);
        return to;
    }
    // The arguments are taken by value, so putting the program's name in front leaves the caller's
    // list, often a const table row, as it was.
    RunResult Cli(std::vector<std::string> args)
    {
        args.insert(args.begin(), Convert());
        return RunProgram(args, dir.path());
    }
    static std::vector<std::string> Lines(const std::string& text)
    {
        std::vector<std::string> lines;
        std::istringstream in(text);
        // std::getline gives no empty last entry for a text that ends in a line break, so the
        // summary test can count lines back from the end.
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    static std::vector<std::map<std::string, std::string>> Json(const std::string& out) { return ParseJsonLines(out); }

    static TempDir* s_dir;
    TempDir dir;
};

TempDir* CliOutput::s_dir = nullptr;

TEST_F(CliOutput, AMistakeIsOneLineAndAPointerToHelp)
{
    // An ordinary file serves two cases: as the output folder itself it gives "File exists", and
    // as the parent of one it gives "Not a directory".
    std::ofstream(dir / "file") << "x";
    struct Case {
        std::vector<std::string> args;
        std::string message;  // what follows "kestrel-convert: "
        // 2 is a mistake in the command line itself, 1 a folder that could not be created.
        int status;
    } cases[] = {
        {{}, "no recording or folder given", 2},
        {{"--frobnicate", "x.h264"}, "unrecognized option '--frobnicate'", 2},
        {{"-Z", "x.h264"}, "unrecognized option '-Z'", 2},
        {{"--jobs=0", "x.h264"}, "invalid number of jobs '0': -j takes 1 to 256", 2},
        {{"-j", "257", "x.h264"}, "invalid number of jobs '257': -j takes 1 to 256", 2},
        {{"-j"}, "option '-j' needs a value", 2},
        {{"--quiet=yes", "x.h264"}, "option '--quiet' takes no value", 2},
        {{"-o", ""}, "the output folder is empty", 2},
        {{"-o", dir / "file", "x.h264"}, "cannot create the output folder " + dir / "file" + ": File exists (not a folder)", 1},
        {{"-o", dir / "file/sub", "x.h264"}, "cannot create the output folder " + dir / "file/sub" + ": Not a directory", 1},
        {{"-o", dir / "y.mkv", "x.h264"},
         "-o " + dir / "y.mkv" + " would be made as a folder: kestrel-convert writes MP4s only; give FILE.mp4 (or .m4v) for one MP4, or a folder",
         2},
        {{"--from", "99999999999999999999", "x.h264"}, "time '99999999999999999999' is out of range: the most is 9999:59:59.999", 2},
    };
    for (const Case& c : cases) {
        RunResult r = Cli(c.args);
        EXPECT_EQ(r.exitCode, c.status) << c.message;
        EXPECT_EQ(r.out, "") << c.message;
        std::string expected = "kestrel-convert: " + c.message + "\n";
        // Only a usage mistake points to --help. The whole of stderr is compared, so an extra line
        // in either case fails.
        if (c.status == 2) expected += "Try 'kestrel-convert --help' for more information.\n";
        EXPECT_EQ(r.err, expected);
    }
    // The refusal has to come before the output folder is created, or the mistyped name would be
    // left behind as a folder.
    EXPECT_FALSE(fs::exists(dir / "y.mkv"));
    // A folder that stands under such a name is a folder all the same.
    fs::create_directories(dir / "old.mkv");
    Put("good.h264", dir / "x.h264");
    RunResult folder = Cli({"-q", "-o", dir / "old.mkv", dir / "x.h264"});
    EXPECT_EQ(folder.exitCode, 0) << folder.err;
    EXPECT_TRUE(FileExists(dir / "old.mkv/x.mp4"));
}

TEST_F(CliOutput, EveryOptionFormIsUnderstood)
{
    // Each form is recognised by what it does: -r converts the subfolder, -n keeps the earlier MP4,
    // -q prints no status, -v prints trace lines, which name their recording when jobs run at once.
    struct Case {
        std::vector<std::string> args;
        // What each run must show, checked both ways: a false fails when the effect appears. For
        // "-rn", sub/c.mp4 must exist and a.mp4 stay "earlier", while stdout has text and stderr
        // no trace. The last flag needs -v and more than one job, so "-v -j1" expects traces
        // without the recording's name.
        bool recursive, noClobber, quiet, verbose, jobs;
    } cases[] = {
        {{"-j4", "-v"}, false, false, false, true, true},
        {{"-j", "4", "-v"}, false, false, false, true, true},
        {{"--jobs=4", "--verbose"}, false, false, false, true, true},
        {{"--jobs", "4", "-v"}, false, false, false, true, true},
        {{"-rn"}, true, true, false, false, false},
        {{"-rnq"}, true, true, true, false, false},
        {{"--recursive", "--no-clobber", "--quiet"}, true, true, true, false, false},
        {{"--no-overwrite", "-v"}, false, true, false, true, false},
        {{"-v", "-j1"}, false, false, false, true, false},
    };
    for (const Case& c : cases) {
        const std::string label = c.args[0];
        // Each case starts from the same tree. An MP4 left by the case before would make c.mp4
        // exist without -r.
        fs::remove_all(dir / "in");
        Put("good.h264", dir / "in/a.h264");
        Put("good.h264", dir / "in/b.h264");
        Put("good.h264", dir / "in/sub/c.h264");
        // Stands where a.h264's MP4 goes, so its text survives only if the run keeps existing
        // files.
        std::ofstream(dir / "in/a.mp4") << "earlier";
        std::vector<std::string> args = c.args;
        args.push_back(dir / "in");
        RunResult r = Cli(args);
        EXPECT_EQ(r.exitCode, 0) << label << r.err;
        EXPECT_EQ(FileExists(dir / "in/sub/c.mp4"), c.recursive) << label;
        EXPECT_EQ(ReadFile(dir / "in/a.mp4") == "earlier", c.noClobber) << label;
        EXPECT_EQ(r.out.empty(), c.quiet) << label;
        EXPECT_EQ(r.err.find("spsppssize = ") != std::string::npos, c.verbose) << label;
        // Looked for on b.h264, which has no earlier MP4 and so is converted in every case, with
        // -n or without.
        EXPECT_EQ(r.err.find(dir / "in/b.h264: spsppssize = ") != std::string::npos, c.jobs) << label;
    }
}

TEST_F(CliOutput, TheSummaryCountsOutcomesAndListsWhatDidNotConvert)
{
    Put("good.h264", dir / "in/1-good.h264");
    Put("good.h264", dir / "in/2-good.h264");
    Put("bad.h264", dir / "in/3-bad.h264");
    Put("refused.h264", dir / "in/4-refused.h264");
    // The same recording again as a file, through a link and through a hard link: converted once.
    ASSERT_EQ(symlink((dir / "in/1-good.h264").c_str(), (dir / "link.h264").c_str()), 0);
    ASSERT_EQ(link((dir / "in/2-good.h264").c_str(), (dir / "hard.h264").c_str()), 0);
    // The folder comes first, so its paths are the ones kept and the three given after it are the
    // repeats. That leaves four JSON lines, one for each file in the folder.
    RunResult r = Cli({"--json", dir / "in", dir / "in/1-good.h264", dir / "link.h264", dir / "hard.h264"});
    EXPECT_EQ(r.exitCode, 1);
    auto json = Json(r.out);
    ASSERT_EQ(json.size(), 4u) << r.out;
    // Adds up the durations of the converted and malformed recordings only; the refused one does
    // not count towards the summary's total.
    double recorded = 0;
    for (auto& o : json)
        if (o["outcome"] == "converted" || o["outcome"] == "malformed") recorded += std::stod(o["media_duration"]);
    EXPECT_FALSE(FileExists(dir / "link.mp4"));
    EXPECT_FALSE(FileExists(dir / "hard.mp4"));

    std::vector<std::string> err = Lines(r.err);
    for (const char* twice : {"in/1-good.h264", "link.h264", "hard.h264"}) {
        // The hard link shares its file with the second recording; the other two repeats lead to
        // the first.
        const std::string first = std::string(twice) == "hard.h264" ? "in/2-good.h264" : "in/1-good.h264";
        const std::string warning = "kestrel-convert: warning: " + dir / twice + " is the same recording as " + dir / first +
                                    "; it is converted once";
        EXPECT_NE(std::find(err.begin(), err.end(), warning), err.end()) << warning << "\n" << r.err;
    }
    // The summary, then the two that did not convert, at the very end.
    ASSERT_GE(err.size(), 3u);
    const std::vector<std::string> tail(err.end() - 3, err.end());
    // The sum is rounded once, after adding, and then written as minutes and two-digit seconds:
    // 64.6 becomes 65 and reads "1:05".
    const long whole = std::lround(recorded);
    const std::string clock = std::to_string(whole / 60) + ":" + (whole % 60 < 10 ? "0" : "") + std::to_string(whole % 60);
    EXPECT_TRUE(std::regex_match(tail[0], std::regex("2 converted, 1 malformed, 1 refused; " + clock +
                                                     " of recordings in [0-9]+\\.[0-9]+ s")))
        << tail[0];
    // rfind from position 0 tests for a prefix, which leaves the byte offset and the text after it
    // open.
    EXPECT_EQ(tail[1].rfind("  " + dir / "in/3-bad.h264 (malformed): malformed record 5 at byte ", 0), 0u) << tail[1];
    EXPECT_EQ(tail[2], "  " + dir / "in/4-refused.h264 (refused): not a recording: does not begin with a video key frame");

    // -q: nothing but the JSON.
    RunResult quiet = Cli({"-q", "--json", dir / "in"});
    EXPECT_EQ(quiet.err.find("converted,"), std::string::npos) << quiet.err;
}

TEST_F(CliOutput, AnOutputThatWouldReplaceARecordingOfTheRunIsRefused)
{
    // a.mp4 is itself a recording given on the same command line: converting a.h264 would replace it.
    const std::string a = Put("good.h264", dir / "e/a.h264");
    // This file holds the refused recording's bytes, so it is refused on its own account as well.
    // Its bytes are kept below to show that neither refusal touched it.
    const std::string mp4 = Put("refused.h264", dir / "e/a.mp4");
    const std::string before = ReadFile(mp4);
    Put("good.h264", dir / "e/other.h264");
    RunResult r = Cli({"--json", a, mp4, dir / "e/other.h264"});
    EXPECT_EQ(r.exitCode, 1);
    auto json = Json(r.out);
    ASSERT_EQ(json.size(), 3u);
    EXPECT_EQ(json[0]["outcome"], "refused");
    EXPECT_EQ(json[0]["error"], "its MP4 " + mp4 + " would replace a recording of this run");
    EXPECT_EQ(json[1]["outcome"], "refused");
    // The clash stops only the recording whose MP4 is in the way; the rest of the run goes on.
    EXPECT_EQ(json[2]["outcome"], "converted");
    EXPECT_EQ(ReadFile(mp4), before);
    EXPECT_TRUE(PartFiles(dir / "e").empty());
}

TEST_F(CliOutput, NoRecordingsFoundNamesTheFolder)
{
    fs::create_directories(dir / "empty");
    // The recording lies two levels down, so without -r nothing is found and the note suggests it,
    // while with -r it is converted without a word.
    Put("good.h264", dir / "nested/sub/deeper/x.h264");
    struct Case {
        std::vector<std::string> args;
        // The whole of stderr, so an empty string demands silence. -q drops the note about an
        // empty folder but not the error for a missing path. A slash typed after the folder's name
        // is not repeated in the note.
        std::string err;
        int status;
    } cases[] = {
        // A folder without recordings is a note, no failure: a cron job over an empty stick succeeds.
        {{dir / "empty"}, "kestrel-convert: note: no recordings found in " + dir / "empty" + "\n", 0},
        {{"--info", dir / "empty"}, "kestrel-convert: note: no recordings found in " + dir / "empty" + "\n", 0},
        {{dir / "nested/"}, "kestrel-convert: note: no recordings found in " + dir / "nested" + " (use -r to include subfolders)\n", 0},
        {{"-q", dir / "empty"}, "", 0},
        {{"-q", "-r", dir / "nested"}, "", 0},
        // A path that does not exist is no folder: it fails.
        {{"-q", dir / "missing"}, "kestrel-convert: " + dir / "missing" + ": cannot open: No such file or directory\n", 1},
    };
    for (const Case& c : cases) {
        RunResult r = Cli(c.args);
        EXPECT_EQ(r.exitCode, c.status) << c.err;
        EXPECT_EQ(r.err, c.err);
    }
}

// Names as recorders and sticks make them: escape sequences, line breaks, bytes that are not UTF-8.
const char* const kNastyNames[] = {
    "esc\x1b[31mred.h264", "line\nbreak.h264", "tab\there.h264", "latin1-\xe9t\xe9.h264", "c1-\xc2\x9b" "2J.h264",
    "bell\x07.h264",
};

// Python's strict UTF-8 decoder, which refuses overlong forms and surrogates too.
bool ValidUtf8(const std::string& s)
{
    TempDir tmp;
    std::ofstream(tmp / "t", std::ios::binary) << s;
    // A decoding error ends Python with a non-zero status, so the exit code alone is the answer.
    return RunProgram({"python3", "-c", "open(__import__('sys').argv[1],'rb').read().decode('utf-8','strict')", tmp / "t"})
               .exitCode == 0;
}

TEST_F(CliOutput, TextOutputNeverSendsAControlCharacter)
{
    for (const char* name : kNastyNames) Put("good.h264", dir / ("in/" + std::string(name)));
    // Its name goes through the error messages on stderr, as the names of the good recordings go
    // through the status lines on stdout. It is also why the run ends with 1.
    Put("refused.h264", dir / "in/refused\x1b]0;title\x07.h264");
    // -v with two jobs adds trace lines that name their recording, one more place where a raw name
    // could slip through.
    RunResult r = Cli({"-v", "-j", "2", dir / "in"});
    EXPECT_EQ(r.exitCode, 1);
    for (const std::string* stream : {&r.out, &r.err}) {
        EXPECT_TRUE(ValidUtf8(*stream));
        for (size_t i = 0; i < stream->size(); ++i) {
            // char may be signed; without the cast a byte such as 0xe9 would be negative and count
            // as below 0x20.
            const auto c = static_cast<unsigned char>((*stream)[i]);
            EXPECT_FALSE((c < 0x20 && c != '\n') || c == 0x7f) << "byte " << int(c) << " at " << i;
            // U+0080 to U+009F are control characters too, written in UTF-8 as C2 followed by 80
            // to 9F. C2 9B, from one of the names, is such a pair, whereas C2 A0 and above is
            // ordinary text.
            EXPECT_FALSE(c == 0xc2 && i + 1 < stream->size() && static_cast<unsigned char>((*stream)[i + 1]) < 0xa0) << i;
        }
    }
    // Shown as GNU ls shows them.
    for (const char* shown : {"esc\\x1b[31mred", "line\\nbreak", "tab\\there", "latin1-\\xe9t\\xe9", "c1-\\xc2\\x9b2J", "bell\\a"})
        EXPECT_NE(r.out.find(shown), std::string::npos) << shown;
    EXPECT_NE(r.err.find("refused\\x1b]0;title\\a.h264: not a recording"), std::string::npos) << r.err;
}

// Reads JSON lines with Python's json module from strictly decoded UTF-8 and prints, for each line,
// the hex of the exact path its "input" (or "input_hex") gives back.
std::vector<std::string> RecoveredInputs(const std::string& out)
{
    TempDir tmp;
    std::ofstream(tmp / "out.jsonl", std::ios::binary) << out;
    static const char* const kScript =
        "import json, sys\n"
        "for raw in open(sys.argv[1], 'rb').read().split(b'\\n'):\n"
        "    if not raw: continue\n"
        "    o = json.loads(raw.decode('utf-8', 'strict'))\n"
        "    p = bytes.fromhex(o['input_hex']) if 'input_hex' in o else o['input'].encode('utf-8')\n"
        "    print(p.hex())\n";
    // The script prints hex so that a path holding a line break still takes exactly one line.
    RunResult r = RunProgram({"python3", "-c", kScript, tmp / "out.jsonl"});
    // Output that is not strict UTF-8 or not JSON makes the script fail, and this shows Python's
    // reason.
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::vector<std::string> hex;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) hex.push_back(line);
    return hex;
}

std::string HexOf(const std::string& bytes)
{
    static const char* const kDigits = "0123456789abcdef";
    std::string out;
    // Lower-case digits, high half first, to match Python's bytes.hex(): 0xe9 gives "e9". The
    // unsigned char keeps the shifted value within 0 to 15.
    for (unsigned char b : bytes) out += std::string{kDigits[b >> 4], kDigits[b & 15]};
    return out;
}

TEST_F(CliOutput, JsonIsValidUtf8AndGivesBackTheExactPath)
{
    std::set<std::string> expected;
    for (const char* name : kNastyNames) expected.insert(HexOf(Put("good.h264", dir / ("in/" + std::string(name)))));
    // Valid UTF-8 beyond ASCII, with a space, beside the names that need escaping or cannot be
    // decoded.
    expected.insert(HexOf(Put("good.h264", dir / "in/plain 录像.h264")));
    // The --info run comes second, when the first has already left its MP4s in the folder, and
    // must still list the recordings alone.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--json"}, {"--info", "--json"}}) {
        std::vector<std::string> argv = args;
        argv.push_back(dir / "in");
        RunResult r = Cli(argv);
        EXPECT_EQ(r.exitCode, 0) << args.back() << r.err;
        const std::vector<std::string> got = RecoveredInputs(r.out);
        EXPECT_EQ(std::set<std::string>(got.begin(), got.end()), expected) << args.back() << "\n" << r.out;
        // The sets above would hide a recording listed twice; the count does not.
        EXPECT_EQ(got.size(), expected.size());
    }
}

TEST_F(CliOutput, FoldersAreConvertedInNameOrder)
{
    // Capitals first where names differ only in case; '_' after the letters, as a search on the
    // window's first platform returns them.
    const std::vector<std::string> order = {"A.h264", "a.h264", "b.h264", "Bx.h264", "B_x.h264", "c.H264", "_z.h264"};
    // Created in reverse, so a listing in order of creation cannot pass by chance.
    for (auto it = order.rbegin(); it != order.rend(); ++it) Put("good.h264", dir / ("in/" + *it));
    for (const char* sub : {"Sub2/y.h264", "sub1/x.h264", "sub1/W.h264"}) Put("good.h264", dir / ("in/" + std::string(sub)));
    // Gives bare names from the folder itself, without the subfolders' recordings, and takes
    // c.H264 in spite of its capital.
    EXPECT_EQ(FindRecordings(dir / "in"), order);  // the window's folder job

    RunResult r = Cli({"--json", "-r", dir / "in"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::vector<std::string> got;
    // Cuts off the test folder's path and the four characters of "/in/", leaving the name relative
    // to the folder given.
    for (auto& o : Json(r.out)) got.push_back(o["input"].substr(dir.path().size() + 4));
    std::vector<std::string> expected = order;
    // A folder's own recordings come before those of its subfolders, and the subfolders follow the
    // same order: sub1 before Sub2 despite the capital, W before x.
    expected.insert(expected.end(), {"sub1/W.h264", "sub1/x.h264", "Sub2/y.h264"});
    EXPECT_EQ(got, expected);
}

}  // namespace
}  // namespace kestrel::test

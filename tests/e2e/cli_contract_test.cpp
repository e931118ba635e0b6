// The command line as a contract for scripts: -o FILE.mp4 for one recording, the MP4 family for
// --join, --dry-run's plan that touches nothing, options that cannot go together refused as usage
// errors, and clips named for the span they hold.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "tests/e2e/e2e_util.h"
#include "tests/support/flat_json.h"

namespace kestrel::test {
namespace {

namespace fs = std::filesystem;

// Runs the converter as a child process inside a temporary folder and checks its exit code, its
// exact output and the files it leaves. SetUp makes three recordings there, Put copies one to the
// path a test wants, and Cli starts the program from that folder, so relative paths match between
// arguments and expected messages. MP4s are judged by frame hashes and a decode; runs that must
// write nothing are judged by a Listing before and one after, so a test's own files have to exist
// before the first. The tests expect 2 for usage errors and 1 for plans holding a refusal or
// collision.
class CliContract : public ::testing::Test {
protected:
    // gtest builds a new fixture for every test, so these are made afresh and a test may overwrite
    // them. Only eight.h264 has sound; whole.h264 is the full stream, for clips that need a second
    // key frame.
    void SetUp() override
    {
        MakeRecording(dir / "eight.h264", {"--frames", "8", "--audio", "alaw", DataFile(kH264)});
        MakeRecording(dir / "whole.h264", {DataFile(kH264)});
        MakeRecording(dir / "hevc.h264", {"--frames", "8", DataFile(kH265)});
    }
    // Makes missing parent folders first, as copy_file does not. The result is the path under the
    // temporary folder, not the relative name, so a call can stand directly in an argument list.
    std::string Put(const char* fixture, const std::string& name)
    {
        fs::create_directories(fs::path(dir / name).parent_path());
        fs::copy_file(dir / fixture, dir / name, fs::copy_options::overwrite_existing);
        return dir / name;
    }
    // Takes args by value because the program's own path is put in front of them.
    RunResult Cli(std::vector<std::string> args)
    {
        args.insert(args.begin(), Convert());
        return RunProgram(args, dir.path());
    }
    // Every entry under the folder with its size and modification time: what "touching nothing" keeps.
    std::set<std::string> Listing() const
    {
        std::set<std::string> entries;
        for (const auto& e : fs::recursive_directory_iterator(dir.path())) {
            // lstat describes a symbolic link itself, not its target. Subfolders are entries too,
            // and their modification time changes when something is made or removed in them.
            struct stat st {};
            lstat(e.path().c_str(), &st);
            entries.insert(e.path().string() + " " + std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
                           std::to_string(st.st_mtim.tv_nsec));
        }
        return entries;
    }
    // The file must hold the frames of a recording cut to 8, as eight.h264 is; matching hashes
    // alone would not show errors the decoder reports, hence the second check.
    static void ExpectEight(const std::string& mp4)
    {
        EXPECT_EQ(FrameHashes(mp4), ExpectedHashes(kH264, 8)) << mp4;
        EXPECT_EQ(DecodeErrors(mp4), "") << mp4;
    }

    TempDir dir;
};

TEST_F(CliContract, OutputFileNamesTheMp4OfOneRecording)
{
    Put("eight.h264", "in/cam1.h264");
    RunResult r = Cli({"-q", "-o", "evening.mp4", "in/cam1.h264"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(fs::is_regular_file(dir / "evening.mp4"));
    // With a file named by -o, no MP4 may also appear beside the recording under its own name.
    EXPECT_FALSE(FileExists(dir / "in/cam1.mp4"));
    ExpectEight(dir / "evening.mp4");
    // Picture and sound: eight.h264 was made with an A-law track.
    EXPECT_EQ(ProbeStreams(dir / "evening.mp4").size(), 2u);

    // The MP4 family in any case, and a folder given through a folder of one recording.
    fs::create_directories(dir / "one");
    Put("eight.h264", "one/only.h264");
    r = Cli({"--json", "-o", "Clip.M4V", "one"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    auto json = ParseJsonLines(r.out);
    ASSERT_EQ(json.size(), 1u);
    // The path is reported as it was typed, relative and with its capitals.
    EXPECT_EQ(json[0]["output"], "Clip.M4V");
    ExpectEight(dir / "Clip.M4V");

    // An existing folder of that name is a folder, as -o has always meant.
    fs::create_directories(dir / "folder.mp4");
    r = Cli({"-q", "-o", "folder.mp4", "in/cam1.h264"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ExpectEight(dir / "folder.mp4/cam1.mp4");

    // A clip keeps the name given.
    r = Cli({"-q", "--from", "0:00.5", "-o", "part.mp4", Put("whole.h264", "in/whole.h264")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The key frames are at 0 and 0.96 s, so a start at 0.5 s falls back to 0 and the whole stream
    // is kept. A clip shows its first key frame once, so there is no extra frame to count.
    EXPECT_EQ(FrameHashes(dir / "part.mp4").size(), static_cast<size_t>(kStreamFrames));  // from the key frame at 0

    // With several recordings -o names a folder: a usage error, and nothing is written.
    Put("eight.h264", "in/cam2.h264");
    // Taken after cam2.h264 is copied in, so that the copy does not count as a change.
    const auto before = Listing();
    r = Cli({"-o", "both.mp4", "in/cam1.h264", "in/cam2.h264"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.err,
              "kestrel-convert: -o both.mp4 names one MP4, but 2 recordings were given: with several, -o names a folder\n"
              "Try 'kestrel-convert --help' for more information.\n");
    EXPECT_EQ(Listing(), before);
}

TEST_F(CliContract, JoinWritesOnlyTheMp4Family)
{
    RunResult r = Cli({"-q", "--join", "joined.m4v", "eight.h264", Put("eight.h264", "copy.h264")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::vector<std::string> twice = ExpectedHashes(kH264, 8);
    // The second part's hashes come straight from the source stream: the repeated first key frame
    // belongs to the start of the joined MP4, and the seam adds no repeat.
    const std::vector<std::string> again = FrameHashes(DataFile(kH264));
    twice.insert(twice.end(), again.begin(), again.begin() + 8);
    EXPECT_EQ(FrameHashes(dir / "joined.m4v"), twice);
    EXPECT_EQ(DecodeErrors(dir / "joined.m4v"), "");
    EXPECT_EQ(ProbeStreams(dir / "joined.m4v")[0]["codec_name"], "h264");

    // H.265 too: an .m4v is written as an MP4.
    MakeRecording(dir / "hevc.h264", {"--frames", "8", "--audio", "alaw", DataFile(kH265)});
    r = Cli({"-q", "-o", "hevc.m4v", "hevc.h264"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(FrameHashes(dir / "hevc.m4v"), ExpectedHashes(kH265, 8));
    EXPECT_EQ(DecodeErrors(dir / "hevc.m4v"), "");
    EXPECT_EQ(ProbeStreams(dir / "hevc.m4v")[0]["codec_name"], "hevc");
}

TEST_F(CliContract, OptionsThatCannotGoTogetherAreUsageErrors)
{
    // The folder exists, so the case with -o out is refused for the combination and not for a
    // missing folder.
    fs::create_directories(dir / "out");
    struct Case {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"--join", "cam1.h264", "eight.h264"},
         "--join takes the MP4 to write first: --join FILE.mp4 RECORDING... ('cam1.h264' is a recording's name)"},
        {{"--join", "joined.mkv", "eight.h264"}, "--join writes an MP4: its FILE must end in .mp4 or .m4v, not 'joined.mkv'"},
        {{"--join", "x.mp4", "-o", "out", "eight.h264"},
         "--join names the one MP4 it writes: -o cannot be combined with it (give the folder in FILE)"},
        {{"--join", "x.mp4", "--from", "1", "eight.h264"}, "--join and a clip (--from, --to, --duration) cannot be combined"},
        {{"--info", "--from", "1", "eight.h264"},
         "--info describes whole recordings and writes nothing: --from, --to, --duration cannot be combined with it"},
        {{"--info", "--join", "x.mp4", "eight.h264"},
         "--info describes whole recordings and writes nothing: --join cannot be combined with it"},
        {{"--info", "-n", "eight.h264"}, "--info describes whole recordings and writes nothing: -n cannot be combined with it"},
        {{"--info", "--faststart", "eight.h264"},
         "--info describes whole recordings and writes nothing: --faststart cannot be combined with it"},
        {{"--info", "--dry-run", "eight.h264"},
         "--info describes whole recordings and writes nothing: --dry-run cannot be combined with it"},
        {{"-q", "--progress", "eight.h264"}, "-q and --progress cannot be combined: -q shows no progress"},
        {{"--progress=json", "-q", "eight.h264"}, "-q and --progress=json cannot be combined: -q shows no progress"},
        {{"--progress=yes", "eight.h264"}, "invalid progress 'yes': --progress takes no value or =json"},
        {{"--from", "2:00", "--to", "1:00", "eight.h264"},
         "the clip ends (--to 1:00.000) before it starts (--from 2:00.000): its end must come after its start"},
        {{"--from", "1", "--to", "1", "eight.h264"},
         "the clip ends (--to 0:01.000) before it starts (--from 0:01.000): its end must come after its start"},
        {{"--to", "0", "eight.h264"},
         "the clip ends (--to 0:00.000) before it starts (--from 0:00.000): its end must come after its start"},
        {{"--duration", "0", "eight.h264"}, "the clip's --duration is 0: give a length above 0"},
        {{"-0", "eight.h264"}, "-0 is for --files-from: it says how the paths in its FILE end"},
    };
    const auto before = Listing();
    for (const Case& c : cases) {
        RunResult r = Cli(c.args);
        EXPECT_EQ(r.exitCode, 2) << c.message;
        EXPECT_EQ(r.out, "") << c.message;
        // The whole of stderr is compared, so an extra warning or a changed word fails the case.
        EXPECT_EQ(r.err, "kestrel-convert: " + c.message + "\nTry 'kestrel-convert --help' for more information.\n");
    }
    EXPECT_EQ(Listing(), before);  // no folder made, no MP4 written
}

TEST_F(CliContract, DryRunPrintsThePlanAndTouchesNothing)
{
    Put("eight.h264", "in/a/cam.h264");
    Put("eight.h264", "in/b/cam.h264");    // the same MP4 as a/cam.h264 under -o
    Put("eight.h264", "in/kept.h264");
    // The stream is a temporary that closes at the end of the statement, so the size and time are
    // settled before Listing reads them.
    std::ofstream(dir / "in/junk.h264") << "not a recording";
    fs::create_directories(dir / "out");
    std::ofstream(dir / "out/kept.mp4") << "earlier";
    const auto before = Listing();

    // Lines come in the order of the arguments, and of two recordings with the same target the
    // first keeps it: a/cam.h264 converts, b/cam.h264 collides. Under -n the existing kept.mp4 is
    // no failure; the junk file and the collision make the exit code 1.
    RunResult text = Cli({"--dry-run", "-n", "-o", "out", "in/kept.h264", "in/junk.h264", "in/a/cam.h264", "in/b/cam.h264"});
    EXPECT_EQ(text.exitCode, 1) << text.err;  // a refusal and a collision it can see
    EXPECT_EQ(text.out, "in/kept.h264 -> out/kept.mp4: keep: out/kept.mp4 exists; left alone\n"
                        "in/junk.h264 -> out/junk.mp4: refuse: not a recording: bad first record header\n"
                        "in/a/cam.h264 -> out/cam.mp4: convert\n"
                        "in/b/cam.h264 -> out/cam.mp4: collision: would write the same MP4 as in/a/cam.h264; not converted\n");
    EXPECT_EQ(text.err, "");

    // out/new does not exist, so the kept.mp4 in out is not in the way and both recordings would
    // convert.
    RunResult json = Cli({"--dry-run", "--json", "-o", "out/new", "in/kept.h264", "in/a/cam.h264"});
    EXPECT_EQ(json.exitCode, 0) << json.err;
    auto plan = ParseJsonLines(json.out);
    ASSERT_EQ(plan.size(), 2u) << json.out;
    EXPECT_EQ(plan[0]["kind"], "plan");
    EXPECT_EQ(plan[0]["output"], "out/new/kept.mp4");
    EXPECT_EQ(plan[0]["decision"], "convert");
    // The parsed values are compared as text, so a JSON null reads as the word, and the inputs
    // array below as its raw JSON.
    EXPECT_EQ(plan[0]["reason"], "null");
    EXPECT_EQ(plan[1]["decision"], "convert");

    RunResult join = Cli({"--dry-run", "--json", "--join", "j.mp4", "in/kept.h264", "in/junk.h264"});
    EXPECT_EQ(join.exitCode, 1);
    plan = ParseJsonLines(join.out);
    // A join has one plan line for all its inputs, and one bad input refuses the whole join.
    ASSERT_EQ(plan.size(), 1u) << join.out;
    EXPECT_EQ(plan[0]["inputs"], "[\"in/kept.h264\",\"in/junk.h264\"]");
    EXPECT_EQ(plan[0]["decision"], "refuse");
    EXPECT_EQ(plan[0]["reason"], "not a recording: bad first record header");

    // Nothing was written, no folder made, no MP4 replaced.
    EXPECT_EQ(Listing(), before);
    EXPECT_FALSE(fs::exists(dir / "out/new"));
}

TEST_F(CliContract, ClipNamesShowTheSpanTheClipHolds)
{
    // whole.h264: 48 frames at 25 fps, 1.92 s, key frames every 24.
    struct Case {
        std::vector<std::string> span;
        // The name shows the start asked for, not the key frame the clip really begins at, and an
        // end past the recording becomes the recording's end: 20:00 turns into 000001.920. Whole
        // seconds carry no fraction.
        std::string name;
        // Counted from the key frame at or before the start. From 1.5 s that is frame 24, leaving
        // 48 - 24 = 24; from 0.2 s for 1 s it is frame 0 up to 1.2 s, 1.2 x 25 = 30.
        size_t frames;
    } cases[] = {
        {{"--from", "1.5"}, "whole_000001.500-end.mp4", 24},                 // from the key frame at 0.96
        {{"--from", "0:01", "--to", "20:00"}, "whole_000001-000001.920.mp4", 24},  // the end is where the recording ends
        {{"--from", "0.2", "--duration", "1"}, "whole_000000.200-000001.200.mp4", 30},
        {{"--to", "1"}, "whole_000000-000001.mp4", 25},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"-q"};
        args.insert(args.end(), c.span.begin(), c.span.end());
        args.push_back("whole.h264");
        RunResult r = Cli(args);
        ASSERT_EQ(r.exitCode, 0) << c.name << r.err;
        ASSERT_TRUE(FileExists(dir / c.name)) << c.name;
        EXPECT_EQ(FrameHashes(dir / c.name).size(), c.frames) << c.name;
        EXPECT_EQ(DecodeErrors(dir / c.name), "") << c.name;
    }
    // A start past the end is refused before anything is written, by the plan the dry run shows too.
    RunResult r = Cli({"--dry-run", "--from", "5", "whole.h264"});
    // The options are valid in themselves and fail only against this recording's 1.92 s, so the
    // code is 1, not the 2 of a usage error.
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.out.find("whole.h264 -> whole_000005-end.mp4: refuse: the clip starts at 0:00:05.000, after the recording's end"),
              std::string::npos)
        << r.out;
}

}  // namespace
}  // namespace kestrel::test

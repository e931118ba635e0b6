// kestrel-convert --join from the command line: inputs taken as given whatever their names, an
// input that is the joined MP4 itself refused, -n keeping an existing joined MP4, every end named.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/e2e/e2e_util.h"
#include "tests/support/flat_json.h"

namespace kestrel::test {
namespace {

namespace fs = std::filesystem;

class CliJoin : public ::testing::Test {
protected:
    void SetUp() override
    {
        MakeRecording(dir / "eight.h264", {"--frames", "8", "--audio", "alaw", DataFile(kH264)});
        MakeRecording(dir / "six.h264", {"--frames", "6", "--audio", "alaw", DataFile(kH264)});
    }
    std::string Put(const char* fixture, const std::string& name)
    {
        fs::copy_file(dir / fixture, dir / name, fs::copy_options::overwrite_existing);
        return dir / name;
    }
    RunResult Cli(std::vector<std::string> args)
    {
        args.insert(args.begin(), Convert());
        return RunProgram(args, dir.path());
    }
    // The decoded frames of eight.h264 followed by those of six.h264, as one joined MP4 shows them.
    static std::vector<std::string> EightThenSix()
    {
        std::vector<std::string> h = ExpectedHashes(kH264, 8);
        const std::vector<std::string> six = FrameHashes(DataFile(kH264));
        h.insert(h.end(), six.begin(), six.begin() + 6);
        return h;
    }

    TempDir dir;
};

TEST_F(CliJoin, EveryPathAfterTheOutputIsAnInputWhateverItsName)
{
    // rec2.mp4 is a recording under an MP4's name: the single-file naming would make it its own
    // output, which a join never writes.
    Put("eight.h264", "b.h264");
    Put("six.h264", "rec2.mp4");
    RunResult r = Cli({"--json", "--join", "o.mp4", "b.h264", "rec2.mp4"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    auto json = ParseJsonLines(r.out);
    ASSERT_EQ(json.size(), 1u);
    EXPECT_EQ(json[0]["outcome"], "converted");
    EXPECT_EQ(json[0]["video_packets"], "15");
    EXPECT_EQ(FrameHashes(dir / "o.mp4"), EightThenSix());
    EXPECT_EQ(DecodeErrors(dir / "o.mp4"), "");
    EXPECT_EQ(ReadFile(dir / "rec2.mp4"), ReadFile(dir / "six.h264"));

    // A join of that one recording alone.
    r = Cli({"--join", "jo.mp4", "rec2.mp4"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::vector<std::string> six = ExpectedHashes(kH264, 6);
    EXPECT_EQ(FrameHashes(dir / "jo.mp4"), six);
}

TEST_F(CliJoin, AnInputThatIsTheOutputIsRefusedByName)
{
    Put("eight.h264", "b.h264");
    const std::string before = ReadFile(Put("six.h264", "rec.mp4"));
    ASSERT_EQ(symlink("rec.mp4", (dir / "link.h264").c_str()), 0);
    ASSERT_EQ(link((dir / "rec.mp4").c_str(), (dir / "hard.h264").c_str()), 0);
    fs::create_directories(dir / "sub");
    struct Case {
        std::vector<std::string> args;
        std::string input;  // the input named as the output, as given
    } cases[] = {
        {{"--join", "rec.mp4", "b.h264", "rec.mp4"}, "rec.mp4"},
        {{"--join", dir / "rec.mp4", "b.h264", "./sub/../rec.mp4"}, "./sub/../rec.mp4"},
        {{"--join", "rec.mp4", "link.h264", "b.h264"}, "link.h264"},  // a link to it
        {{"--join", "rec.mp4", "b.h264", "hard.h264"}, "hard.h264"},  // the same file under another name
    };
    for (const Case& c : cases) {
        const std::string output = c.args[1];
        const std::string why = "cannot join " + c.input + " into " + output + ": it is that MP4 itself; nothing was written";
        RunResult r = Cli(c.args);
        EXPECT_EQ(r.exitCode, 1) << c.input;
        EXPECT_NE(r.err.find("kestrel-convert: " + output + ": " + why + "\n"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("  " + output + " (refused): " + why + "\n"), std::string::npos) << r.err;  // the summary
        std::vector<std::string> args = {"--json"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        r = Cli(args);
        EXPECT_EQ(r.exitCode, 1) << c.input;
        auto json = ParseJsonLines(r.out);
        ASSERT_EQ(json.size(), 1u) << c.input;
        EXPECT_EQ(json[0]["outcome"], "refused");
        EXPECT_EQ(json[0]["error"], why);
        EXPECT_EQ(ReadFile(dir / "rec.mp4"), before) << c.input;
        EXPECT_TRUE(fs::is_symlink(dir / "link.h264"));
        EXPECT_TRUE(PartFiles(dir.path()).empty());
    }
}

TEST_F(CliJoin, NoClobberKeepsAnExistingJoinedMp4)
{
    Put("eight.h264", "a.h264");
    std::ofstream(dir / "keep.mp4") << "an earlier join";
    RunResult r = Cli({"-n", "--join", "keep.mp4", "a.h264"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(ReadFile(dir / "keep.mp4"), "an earlier join");
    // Counted once; named only with -v.
    EXPECT_EQ(r.err.find("left alone"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("1 kept; "), std::string::npos) << r.err;
    r = Cli({"-n", "-v", "--join", "keep.mp4", "a.h264"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("kestrel-convert: keep.mp4: keep.mp4 exists; left alone\n"), std::string::npos) << r.err;
    EXPECT_TRUE(PartFiles(dir.path()).empty());
    // A dangling link takes the name as well.
    ASSERT_EQ(symlink("nowhere.mp4", (dir / "dangling.mp4").c_str()), 0);
    EXPECT_EQ(Cli({"-n", "-q", "--join", "dangling.mp4", "a.h264"}).exitCode, 0);
    EXPECT_FALSE(FileExists(dir / "nowhere.mp4"));
    // Where nothing stands under the name, -n joins as ever.
    r = Cli({"-n", "--json", "--join", "new.mp4", "a.h264", Put("six.h264", "b.h264")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(ParseJsonLines(r.out).at(0)["outcome"], "converted");
    EXPECT_EQ(FrameHashes(dir / "new.mp4"), EightThenSix());
}

TEST_F(CliJoin, NoEndWithoutAMessage)
{
    fs::create_directories(dir / "empty");
    Put("eight.h264", "a.h264");
    struct Case {
        std::vector<std::string> args;
        std::string message;
        int status;
    } cases[] = {
        {{"--join", "j.mp4", "empty"}, "kestrel-convert: note: no recordings found in empty\n", 0},
        {{"--join", "j.mp4", "a.h264", "missing.h264"}, "missing.h264", 1},
    };
    for (const Case& c : cases) {
        RunResult r = Cli(c.args);
        EXPECT_EQ(r.exitCode, c.status) << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_FALSE(FileExists(dir / "j.mp4"));
    }
}

TEST_F(CliJoin, EachInputsSoundStartsWithItsPicture)
{
    // A second of picture each: short.h264 has half a second of sound, long.h264 one and a half.
    MakeRecording(dir / "short.h264", {"--frames", "25", "--audio", "alaw", "--audio-seconds", "0.5", DataFile(kH264)});
    MakeRecording(dir / "long.h264", {"--frames", "25", "--audio", "alaw", "--audio-seconds", "1.5", DataFile(kH264)});
    RunResult r = Cli({"--json", "--join", "j.mp4", "short.h264", "long.h264", "six.h264"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    auto json = ParseJsonLines(r.out);
    ASSERT_EQ(json.size(), 1u);
    EXPECT_EQ(json[0]["outcome"], "converted");
    EXPECT_EQ(json[0]["joined_sound"],
              R"([{"cut":0.0,"filled":0.5,"input":"short.h264"},{"cut":0.5,"filled":0.0,"input":"long.h264"}])");
    // The sound is as long as the picture: 2.24 s, and the first key frame's repeat.
    auto streams = ProbeStreams(dir / "j.mp4");
    ASSERT_EQ(streams.size(), 2u);
    EXPECT_EQ(streams[1]["duration_ts"], std::to_string((50 + 6) * 320));

    r = Cli({"--join", "t.mp4", "short.h264", "long.h264", "six.h264"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("t.mp4: the sound of short.h264 ends 0.50 s before its picture: silence up to where long.h264 "
                         "begins; the sound of long.h264 runs 0.50 s past its picture: cut where six.h264 begins"),
              std::string::npos)
        << r.err;
}

TEST_F(CliJoin, DamageNamesItsInputAndWhatTheMp4Holds)
{
    // bad.h264: eight.h264 with its sixth frame's header broken (records 0 to 4 are video and the
    // sound between them; kestrel-mkrec's index says which record that frame is).
    MakeRecording(dir / "index.h264", {"--frames", "8", "--audio", "alaw", "--index", dir / "index.txt", DataFile(kH264)});
    std::ifstream index(dir / "index.txt");
    int frame = 0;
    std::string record;
    for (std::string line; std::getline(index, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream f(line);
        std::string number, offset, type;
        f >> number >> offset >> type;
        if ((type == "0" || type == "1") && frame++ == 5) record = number;
    }
    ASSERT_FALSE(record.empty());
    MakeRecording(dir / "bad.h264", {"--frames", "8", "--audio", "alaw", "--bad-magic", record, DataFile(kH264)});
    RunResult r = Cli({"--json", "--join", "j.mp4", "eight.h264", "bad.h264", "six.h264"});
    EXPECT_EQ(r.exitCode, 1);
    auto json = ParseJsonLines(r.out);
    ASSERT_EQ(json.size(), 1u);
    EXPECT_EQ(json[0]["outcome"], "malformed");
    EXPECT_EQ(json[0]["malformed_input"], "bad.h264");
    EXPECT_EQ(json[0]["malformed_record"], std::to_string(std::stoi(record) + 1));
    EXPECT_EQ(json[0]["malformed_time"], "0.2");
    EXPECT_NE(r.err.find("in bad.h264 at byte "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("j.mp4 holds eight.h264, bad.h264 up to 0:00.200 and six.h264"), std::string::npos) << r.err;
    // What it says it holds: all of eight.h264 (its first frame twice), five frames of bad.h264, all of six.h264.
    const std::vector<std::string> frames = FrameHashes(dir / "j.mp4");
    ASSERT_EQ(frames.size(), 9u + 5u + 6u);
    const std::vector<std::string> source = FrameHashes(DataFile(kH264));
    EXPECT_EQ(std::vector<std::string>(frames.begin() + 9, frames.begin() + 14), std::vector<std::string>(source.begin(), source.begin() + 5));
    EXPECT_EQ(DecodeErrors(dir / "j.mp4"), "");
}

}  // namespace
}  // namespace kestrel::test

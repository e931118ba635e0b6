// kestrel-convert for batches and wrappers: recordings listed in a file or on stdin (one a line,
// or NUL-separated), progress as JSON objects on stderr ending with a summary, and --info that
// reports on stderr what it cannot read.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/e2e/e2e_util.h"
#include "tests/support/flat_json.h"

namespace kestrel::test {
namespace {

namespace fs = std::filesystem;

class CliStream : public ::testing::Test {
protected:
    void SetUp() override { MakeRecording(dir / "eight.h264", {"--frames", "8", "--audio", "alaw", DataFile(kH264)}); }
    std::string Put(const std::string& name)
    {
        fs::create_directories(fs::path(dir / name).parent_path());
        fs::copy_file(dir / "eight.h264", dir / name, fs::copy_options::overwrite_existing);
        return dir / name;
    }
    RunResult Shell(const std::string& script) { return RunProgram({"sh", "-c", script, "sh", Convert()}, dir.path()); }
    static void ExpectEight(const std::string& mp4)
    {
        EXPECT_EQ(FrameHashes(mp4), ExpectedHashes(kH264, 8)) << mp4;
        EXPECT_EQ(DecodeErrors(mp4), "") << mp4;
    }
    static std::vector<std::string> JsonLinesOf(const std::string& text)
    {
        std::vector<std::string> lines;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);)
            if (!line.empty() && line[0] == '{') lines.push_back(line);
        return lines;
    }

    TempDir dir;
};

TEST_F(CliStream, RecordingsFromAListOrStdin)
{
    Put("in/one.h264");
    Put("in/two words.h264");
    Put("in/line\nbreak.h264");
    std::ofstream(dir / "list.txt") << "in/one.h264\n\nin/two words.h264\n";
    RunResult r = Shell("\"$1\" -q -o out-a --files-from list.txt");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ExpectEight(dir / "out-a/one.mp4");
    ExpectEight(dir / "out-a/two words.mp4");

    // From stdin, NUL-separated: a name with a line break in it comes through whole, after the
    // paths of the command line.
    r = Shell("printf 'in/line\\nbreak.h264\\0in/one.h264\\0' | \"$1\" --json -o out-b --files-from - -0 in/two\\ words.h264");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    auto json = ParseJsonLines(r.out);
    ASSERT_EQ(json.size(), 3u) << r.out;
    EXPECT_EQ(json[0]["input"], "in/two words.h264");
    EXPECT_EQ(json[1]["input"], "in/line\nbreak.h264");
    EXPECT_EQ(json[2]["input"], "in/one.h264");
    ExpectEight(dir / "out-b/line\nbreak.mp4");

    // A list that cannot be read fails the run before anything is converted.
    r = Shell("\"$1\" -o out-c --files-from missing.txt");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "kestrel-convert: cannot read the list of paths missing.txt: No such file or directory\n");
    EXPECT_FALSE(fs::exists(dir / "out-c"));
    // An empty list names nothing.
    r = Shell("printf '' | \"$1\" --files-from -");
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.err, "kestrel-convert: no recording or folder given\nTry 'kestrel-convert --help' for more information.\n");
}

TEST_F(CliStream, ProgressObjectsForWrappersEndWithASummary)
{
    MakeRecording(dir / "long.h264", {"--repeat", "40", "--audio", "alaw", DataFile(kH264)});
    std::ofstream(dir / "junk.h264") << "not a recording";
    RunResult r = Shell("\"$1\" --progress=json --faststart -j 2 -o out long.h264 eight.h264 junk.h264");
    EXPECT_EQ(r.exitCode, 1);
    const std::vector<std::string> objects = JsonLinesOf(r.err);
    ASSERT_GE(objects.size(), 5u) << r.err;
    std::string all;
    for (const std::string& o : objects) all += o + "\n";
    ExpectValidJson(all);
    auto parsed = ParseJsonLines(all);
    // Every conversion begins with an object and reports its index pass; the summary comes last.
    std::map<std::string, std::vector<std::string>> phases;
    for (size_t i = 0; i + 1 < parsed.size(); ++i) {
        EXPECT_EQ(parsed[i]["kind"], "progress");
        EXPECT_EQ(parsed[i]["tasks"], "3");
        phases[parsed[i]["input"]].push_back(parsed[i]["phase"]);
    }
    for (const char* input : {"long.h264", "eight.h264"}) {
        ASSERT_FALSE(phases[input].empty()) << input;
        EXPECT_EQ(phases[input].front(), "converting") << input;
        EXPECT_EQ(phases[input].back(), "writing index") << input;
    }
    // Refused as soon as it was opened: begun, never read to its end.
    for (const std::string& phase : phases["junk.h264"]) EXPECT_EQ(phase, "converting");
    auto& summary = parsed.back();
    EXPECT_EQ(summary["kind"], "summary");
    EXPECT_EQ(summary["exit_status"], "1");
    EXPECT_EQ(summary["recordings"], "3");
    EXPECT_EQ(summary["outcomes"], "{\"collision\":0,\"converted\":2,\"failed\":0,\"kept\":0,\"malformed\":0,\"not_started\":0,"
                                   "\"read_error\":0,\"refused\":1,\"stopped\":0}");
    // The text summary gives way to the object; the refusal is still said as a line.
    EXPECT_EQ(r.err.find(" converted; "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("kestrel-convert: junk.h264: not a recording: bad first record header\n"), std::string::npos) << r.err;
    for (const char* mp4 : {"out/long.mp4", "out/eight.mp4"}) EXPECT_EQ(DecodeErrors(dir / mp4), "") << mp4;
    ExpectEight(dir / "out/eight.mp4");
}

TEST_F(CliStream, InfoSaysOnStderrWhatItCannotRead)
{
    RunResult r = Shell("\"$1\" --info eight.h264 missing.h264");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out.find("missing"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.rfind("eight.h264: ", 0), 0u) << r.out;
    EXPECT_EQ(r.err, "kestrel-convert: missing.h264: cannot open: No such file or directory\n");
    // As JSON it is an object like any other, with its error.
    r = Shell("\"$1\" --info --json missing.h264");
    EXPECT_EQ(r.exitCode, 1);
    auto json = ParseJsonLines(r.out);
    ASSERT_EQ(json.size(), 1u);
    EXPECT_EQ(json[0]["error"], "cannot open: No such file or directory");
    EXPECT_EQ(json[0]["size"], "null");
}

}  // namespace
}  // namespace kestrel::test

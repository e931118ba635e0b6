// kestrel-convert as a user runs it: paths and folders, options, exit statuses, JSON, Ctrl-C.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

#include "kestrel_version.h"
#include "tests/e2e/e2e_util.h"
#include "tests/support/flat_json.h"

namespace kestrel::test {
namespace {

namespace fs = std::filesystem;

class CliE2E : public ::testing::Test {
protected:
    // A few recordings are made once and copied where each test needs them.
    static void SetUpTestSuite()
    {
        s_dir = new TempDir;
        MakeRecording(*s_dir / "good.h264", {"--frames", "8", "--audio", "alaw", DataFile(kH264)});
        MakeRecording(*s_dir / "other.h264", {"--frames", "6", "--audio", "adpcm", DataFile(kH265)});
        MakeRecording(*s_dir / "bad.h264", {"--frames", "8", "--bad-magic", "4", DataFile(kH264)});
        MakeRecording(*s_dir / "refused.h264", {"--frames", "8", "--first-type", "1", DataFile(kH264)});
    }
    static void TearDownTestSuite()
    {
        delete s_dir;
        s_dir = nullptr;
    }
    static std::string Fixture(const char* name) { return *s_dir / name; }

    std::string Put(const char* fixture, const std::string& to)
    {
        fs::create_directories(fs::path(to).parent_path());
        fs::copy_file(Fixture(fixture), to, fs::copy_options::overwrite_existing);
        return to;
    }
    RunResult Cli(std::vector<std::string> args)
    {
        args.insert(args.begin(), Convert());
        return RunProgram(args, dir.path());
    }
    std::vector<std::map<std::string, std::string>> JsonLines(const std::string& out)
    {
        std::vector<std::map<std::string, std::string>> objects;
        std::istringstream in(out);
        std::string line;
        while (std::getline(in, line)) {
            auto o = ParseFlatJson(line);
            EXPECT_TRUE(o.has_value()) << line;
            if (o) objects.push_back(*o);
        }
        return objects;
    }

    static TempDir* s_dir;
    TempDir dir;
};

TempDir* CliE2E::s_dir = nullptr;

TEST_F(CliE2E, UsageAndExitStatuses)
{
    struct Case {
        std::vector<std::string> args;
        int status;
    } usage[] = {
        {{}, 2}, {{"--frobnicate", "x.h264"}, 2}, {{"-j", "0", "x.h264"}, 2}, {{"-j", "many", "x.h264"}, 2},
        {{"-o"}, 2}, {{"-h"}, 0}, {{"--version"}, 0},
    };
    for (const Case& c : usage) EXPECT_EQ(Cli(c.args).exitCode, c.status) << (c.args.empty() ? "" : c.args[0]);
    RunResult help = Cli({"--help"});
    EXPECT_NE(help.out.find("用法"), std::string::npos);
    EXPECT_NE(help.out.find("Usage"), std::string::npos);
    EXPECT_EQ(Cli({"--version"}).out, "kestrel-convert " KESTREL_VERSION "\n");

    EXPECT_EQ(Cli({Put("good.h264", dir / "a.h264")}).exitCode, 0);
    RunResult refused = Cli({Put("refused.h264", dir / "r.h264")});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.err.find("r.h264"), std::string::npos);
    EXPECT_EQ(refused.out, "");  // refused before anything was written: no status text
    EXPECT_EQ(Cli({Put("bad.h264", dir / "b.h264")}).exitCode, 1);
    EXPECT_EQ(Cli({dir / "a.h264", dir / "missing.h264"}).exitCode, 1);
    EXPECT_TRUE(FileExists(dir / "a.mp4"));
}

TEST_F(CliE2E, FolderIntoOutputFolder)
{
    Put("good.h264", dir / "in/one.h264");
    Put("other.h264", dir / "in/two.H264");
    Put("good.h264", dir / "in/notes.txt");
    Put("good.h264", dir / "in/sub/deep.h264");
    RunResult r = Cli({"-o", dir / "out/new", dir / "in"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(FileExists(dir / "out/new/one.mp4"));
    EXPECT_TRUE(FileExists(dir / "out/new/two.mp4"));
    EXPECT_FALSE(FileExists(dir / "out/new/notes.mp4"));
    EXPECT_FALSE(FileExists(dir / "out/new/deep.mp4"));  // no -r
    EXPECT_FALSE(FileExists(dir / "out/new/sub"));
    EXPECT_EQ(DecodeErrors(dir / "out/new/two.mp4"), "");
}

TEST_F(CliE2E, RecursiveRebuildsTheTree)
{
    Put("good.h264", dir / "in/a.h264");
    Put("good.h264", dir / "in/sub/b.h264");
    Put("other.h264", dir / "in/sub/deeper/c.h264");
    ASSERT_EQ(Cli({"-r", "-o", dir / "out", dir / "in/"}).exitCode, 0);
    for (const char* p : {"out/a.mp4", "out/sub/b.mp4", "out/sub/deeper/c.mp4"}) EXPECT_TRUE(FileExists(dir / p)) << p;
    ASSERT_EQ(Cli({"-r", dir / "in"}).exitCode, 0);
    for (const char* p : {"in/a.mp4", "in/sub/b.mp4", "in/sub/deeper/c.mp4"}) EXPECT_TRUE(FileExists(dir / p)) << p;
}

TEST_F(CliE2E, ParallelJobsWriteTheSameBytes)
{
    for (int i = 0; i < 8; ++i) Put(i % 2 ? "good.h264" : "other.h264", dir / ("in/r" + std::to_string(i) + ".h264"));
    ASSERT_EQ(Cli({"-j", "1", "-o", dir / "one", dir / "in"}).exitCode, 0);
    ASSERT_EQ(Cli({"-j", "4", "-o", dir / "four", dir / "in"}).exitCode, 0);
    for (int i = 0; i < 8; ++i) {
        const std::string name = "r" + std::to_string(i) + ".mp4";
        const std::string one = ReadFile(dir / ("one/" + name));
        EXPECT_FALSE(one.empty());
        EXPECT_EQ(one, ReadFile(dir / ("four/" + name))) << name;
    }
}

TEST_F(CliE2E, NoOverwriteAndCollisions)
{
    const std::string rec = Put("good.h264", dir / "cam.h264");
    {
        FILE* f = std::fopen((dir / "cam.mp4").c_str(), "w");
        std::fputs("keep me", f);
        std::fclose(f);
    }
    RunResult kept = Cli({"-n", rec});
    EXPECT_EQ(kept.exitCode, 0);
    EXPECT_NE(kept.err.find("exists"), std::string::npos);
    EXPECT_EQ(ReadFile(dir / "cam.mp4"), "keep me");
    EXPECT_EQ(Cli({rec}).exitCode, 0);  // the window's behaviour: replace it
    EXPECT_NE(ReadFile(dir / "cam.mp4"), "keep me");

    Put("good.h264", dir / "a/cam.h264");
    Put("other.h264", dir / "b/cam.h264");
    RunResult clash = Cli({"--json", "-o", dir / "out", dir / "a/cam.h264", dir / "b/cam.h264"});
    EXPECT_EQ(clash.exitCode, 1);
    auto lines = JsonLines(clash.out);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["outcome"], "converted");
    EXPECT_EQ(lines[1]["outcome"], "skipped");
    EXPECT_NE(lines[1]["error"].find(dir / "a/cam.h264"), std::string::npos);
    // The first one's MP4 stays: H.264 from a/, not H.265 from b/.
    EXPECT_EQ(ProbeStreams(dir / "out/cam.mp4")[0]["codec_name"], "h264");
}

TEST_F(CliE2E, JsonDescribesEveryRecording)
{
    Put("good.h264", dir / "in/good.h264");
    Put("bad.h264", dir / "in/bad.h264");
    Put("refused.h264", dir / "in/refused.h264");
    RunResult r = Cli({"--json", dir / "in"});
    EXPECT_EQ(r.exitCode, 1);
    auto lines = JsonLines(r.out);
    ASSERT_EQ(lines.size(), 3u);
    std::map<std::string, std::map<std::string, std::string>> byName;
    for (auto& o : lines) byName[fs::path(o["input"]).filename().string()] = o;
    auto& good = byName["good.h264"];
    EXPECT_EQ(good["outcome"], "converted");
    EXPECT_EQ(good["output"], dir / "in/good.mp4");
    EXPECT_EQ(good["video_packets"], "9");
    EXPECT_EQ(std::stoi(good["audio_packets"]), 0);  // 2560 samples: two frames, both held back
    EXPECT_NEAR(std::stod(good["media_duration"]), 0.36, 1e-6);
    EXPECT_GE(std::stod(good["seconds"]), 0.0);
    EXPECT_EQ(good["error"], "");
    EXPECT_EQ(byName["bad.h264"]["outcome"], "malformed");
    EXPECT_EQ(byName["bad.h264"]["video_packets"], "5");  // records 0 to 3, the first twice
    EXPECT_EQ(byName["refused.h264"]["outcome"], "refused");
    EXPECT_FALSE(byName["refused.h264"]["error"].empty());
}

TEST_F(CliE2E, NamesWithChineseSpacesQuotesAndDashes)
{
    for (const std::string name : {"录像 一.h264", "it's \"cam\".h264", "-dash.h264", "a b/c d.h264"}) {
        const std::string rec = Put("good.h264", dir / ("names/" + name));
        RunResult r = Cli({"--", rec});
        EXPECT_EQ(r.exitCode, 0) << name << r.err;
        const std::string mp4 = rec.substr(0, rec.size() - 5) + ".mp4";
        EXPECT_EQ(ProbePackets(mp4, "v").size(), 9u) << name;
    }
    RunResult relative = Cli({"--", "names/-dash.h264"});
    EXPECT_EQ(relative.exitCode, 0);
    RunResult folder = Cli({"--json", "-o", dir / "输出 目录", dir / "names"});
    EXPECT_EQ(folder.exitCode, 0) << folder.err;
    EXPECT_TRUE(FileExists(dir / "输出 目录/录像 一.mp4"));
    for (auto& o : JsonLines(folder.out)) EXPECT_EQ(o["outcome"], "converted") << o["input"];
}

// A recording fed through a pipe holds the converter wherever the test wants it to be.
TEST_F(CliE2E, CtrlCFinishesTheRunningMp4AndExits130)
{
    const std::string fifo = dir / "live.h264";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string bytes = ReadFile(Fixture("good.h264"));
    Child cli({Convert(), "--json", fifo, Put("good.h264", dir / "later.h264")});
    FILE* pipe = std::fopen(fifo.c_str(), "wb");
    ASSERT_NE(pipe, nullptr);
    const size_t half = bytes.size() / 2;
    std::fwrite(bytes.data(), 1, half, pipe);
    std::fflush(pipe);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    kill(cli.pid(), SIGINT);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::fwrite(bytes.data() + half, 1, bytes.size() - half, pipe);
    std::fclose(pipe);
    RunResult r = cli.Finish();
    EXPECT_EQ(r.exitCode, 130) << r.err;
    auto lines = JsonLines(r.out);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["outcome"], "stopped");
    EXPECT_EQ(lines[1]["outcome"], "skipped");
    EXPECT_FALSE(FileExists(dir / "later.mp4"));
    // The interrupted MP4 has its trailer: it decodes, with the frames read before the stop.
    EXPECT_EQ(DecodeErrors(dir / "live.mp4"), "");
    const size_t frames = ProbePackets(dir / "live.mp4", "v").size();
    EXPECT_GT(frames, 0u);
    EXPECT_LT(frames, 9u);
}

TEST_F(CliE2E, SecondCtrlCEndsAtOnce)
{
    const std::string fifo = dir / "stuck.h264";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    Child cli({Convert(), fifo});
    FILE* pipe = std::fopen(fifo.c_str(), "wb");
    ASSERT_NE(pipe, nullptr);
    const std::string bytes = ReadFile(Fixture("good.h264"));
    std::fwrite(bytes.data(), 1, 4000, pipe);
    std::fflush(pipe);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    kill(cli.pid(), SIGINT);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    kill(cli.pid(), SIGINT);
    RunResult r = cli.Finish();  // returns although the pipe stays open
    EXPECT_EQ(r.exitCode, 130);
    std::fclose(pipe);
}

}  // namespace
}  // namespace kestrel::test

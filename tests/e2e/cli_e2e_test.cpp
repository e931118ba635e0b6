// kestrel-convert as a user runs it: paths and folders, options, exit statuses, JSON, Ctrl-C.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/wait.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "kestrel_version.h"
#include "tests/e2e/cli_thread_fail.h"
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
        MakeRecording(*s_dir / "bad.h264", {"--frames", "8", "--bad-magic", "4", "--index", *s_dir / "bad.index", DataFile(kH264)});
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
    std::vector<std::map<std::string, std::string>> JsonLines(const std::string& out) { return ParseJsonLines(out); }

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
    // One language at a time: the C locale's is English.
    EXPECT_EQ(help.out.find("用法"), std::string::npos);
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
    EXPECT_EQ(kept.err.find("exists"), std::string::npos) << kept.err;  // counted, named only with -v
    EXPECT_NE(kept.err.find("1 kept; "), std::string::npos) << kept.err;
    kept = Cli({"-n", "-v", rec});
    EXPECT_EQ(kept.exitCode, 0);
    EXPECT_NE(kept.err.find(rec + ": " + dir / "cam.mp4" + " exists; left alone\n"), std::string::npos) << kept.err;
    EXPECT_EQ(ReadFile(dir / "cam.mp4"), "keep me");
    EXPECT_EQ(Cli({rec}).exitCode, 0);  // the window's behaviour: replace it
    EXPECT_NE(ReadFile(dir / "cam.mp4"), "keep me");
    // A dangling link takes the name as well: -n leaves it, and nothing appears where it points.
    fs::remove(dir / "cam.mp4");
    ASSERT_EQ(symlink((dir / "nowhere.mp4").c_str(), (dir / "cam.mp4").c_str()), 0);
    EXPECT_EQ(Cli({"-n", rec}).exitCode, 0);
    EXPECT_TRUE(fs::is_symlink(dir / "cam.mp4"));
    EXPECT_FALSE(fs::exists(dir / "nowhere.mp4"));
    fs::remove(dir / "cam.mp4");

    Put("good.h264", dir / "a/cam.h264");
    Put("other.h264", dir / "b/cam.h264");
    RunResult clash = Cli({"--json", "-o", dir / "out", dir / "a/cam.h264", dir / "b/cam.h264"});
    EXPECT_EQ(clash.exitCode, 1);
    auto lines = JsonLines(clash.out);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["outcome"], "converted");
    EXPECT_EQ(lines[1]["outcome"], "collision");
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
    EXPECT_EQ(std::stoi(good["audio_packets"]), 4);  // 2560 samples: 3 frames, the last padded, and the encoder's delay
    EXPECT_NEAR(std::stod(good["media_duration"]), 0.36, 1e-6);
    EXPECT_GE(std::stod(good["seconds"]), 0.0);
    EXPECT_EQ(good["error"], "");
    EXPECT_EQ(byName["bad.h264"]["outcome"], "malformed");
    auto& bad = byName["bad.h264"];
    EXPECT_EQ(bad["video_packets"], "5");  // records 0 to 3, the first twice
    // Where the damage is: the fifth record, at the offset the writer put it, after 4 frames.
    std::istringstream index(ReadFile(Fixture("bad.index")));
    std::string line;
    std::string offset;
    while (std::getline(index, line))
        if (line.rfind("4 ", 0) == 0) offset = line.substr(2, line.find(' ', 2) - 2);
    EXPECT_EQ(bad["malformed_record"], "5");
    EXPECT_EQ(bad["malformed_offset"], offset);
    EXPECT_NEAR(std::stod(bad["malformed_time"]), 0.16, 1e-9);
    EXPECT_EQ(bad["error"], "malformed record 5 at byte " + offset + " (recorded time 0:00.160); bad.mp4 holds what came before it");
    EXPECT_EQ(byName["refused.h264"]["outcome"], "refused");
    EXPECT_FALSE(byName["refused.h264"]["error"].empty());
}

TEST_F(CliE2E, NamesWithChineseSpacesQuotesAndDashes)
{
    // The last one is 248 bytes: its MP4's temporary name would pass the file system's 255.
    std::string longName;
    for (int i = 0; i < 81; ++i) longName += "录";
    for (const std::string& name : {std::string("录像 一.h264"), std::string("it's \"cam\".h264"), std::string("-dash.h264"),
                                   std::string("a b/c d.h264"), longName + ".h264"}) {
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

// kestrel-convert -v on a long ADPCM recording, its stderr a pipe that is not read: the trace
// lines of the ADPCM records fill it and the conversion hangs in a write, in the middle of the
// recording, until Drain reads them. stdout goes to a file.
class BlockedCli {
public:
    // prefix: words before the program, such as FailingThreadStarts.
    BlockedCli(const TempDir& dir, std::vector<std::string> args, const std::vector<std::string>& prefix = {})
        : m_outPath(dir / "stdout.txt"), m_child(Arguments(dir, std::move(args), prefix), m_outPath)
    {
        // Blocked once its trace lines fill the pipe: by then it has written frames, however busy
        // the machine is, and a third of its recording at most, so a signal always finds it running.
        m_child.WaitUntilBlocked(30);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    int pid() const { return m_child.pid(); }
    std::string Drain() { return m_child.Drain(); }
    // The exit status, or -1 when it did not exit by itself; and what it printed on stdout.
    int Wait() { return m_child.Wait(); }
    std::string Out() const { return ReadFile(m_outPath); }

private:
    static std::vector<std::string> Arguments(const TempDir& dir, std::vector<std::string> args,
                                              const std::vector<std::string>& prefix)
    {
        const std::string rec = dir / "live.h264";
        MakeRecording(rec, {"--audio", "adpcm", "--adpcm-bytes", "64", "--repeat", "40", DataFile(kH264)});
        args.insert(args.begin(), {Convert(), "-v", rec});
        args.insert(args.begin(), prefix.begin(), prefix.end());
        return args;
    }

    std::string m_outPath;
    StderrBlockedChild m_child;
};

TEST_F(CliE2E, CtrlCFinishesTheRunningMp4AndExits130)
{
    BlockedCli cli(dir, {"--json", Put("good.h264", dir / "later.h264")});
    ASSERT_FALSE(EndsWithin(cli.pid(), std::chrono::milliseconds(0)));
    kill(cli.pid(), SIGINT);
    const std::string err = cli.Drain();
    EXPECT_EQ(cli.Wait(), 130) << err;
    auto lines = JsonLines(cli.Out());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["outcome"], "stopped");
    EXPECT_EQ(lines[1]["outcome"], "not_started");
    EXPECT_FALSE(FileExists(dir / "later.mp4"));
    // The interrupted MP4 has its trailer: it decodes, with the frames read before the stop, and the
    // report says how far it got and how long the MP4 plays.
    const std::string mp4 = dir / "live.mp4";
    EXPECT_EQ(DecodeErrors(mp4), "");
    const size_t frames = ProbePackets(mp4, "v").size();
    EXPECT_GT(frames, 1u);
    EXPECT_LT(frames, 40u * kStreamFrames);
    const uint64_t position = std::stoull(lines[0]["position"]);
    EXPECT_GT(position, 0u);
    EXPECT_LT(position, fs::file_size(dir / "live.h264"));
    EXPECT_NEAR(std::stod(lines[0]["media_duration"]), std::stod(ProbeStreams(mp4)[0]["duration"]), 0.2);
    EXPECT_NE(lines[0]["error"].find("% of the file; live.mp4 holds "), std::string::npos) << lines[0]["error"];
}

TEST_F(CliE2E, AConversionKilledHardLeavesTheEarlierMp4AndOnlyItsTemporaryFile)
{
    std::ofstream(dir / "live.mp4") << "an earlier MP4";
    {
        BlockedCli cli(dir, {});
        ASSERT_FALSE(EndsWithin(cli.pid(), std::chrono::milliseconds(0)));
        kill(cli.pid(), SIGKILL);
        EXPECT_EQ(cli.Wait(), -1);
    }
    EXPECT_EQ(ReadFile(dir / "live.mp4"), "an earlier MP4");
    EXPECT_EQ(PartFiles(dir.path()).size(), 1u);
    {
        // A run that keeps the MP4 clears one too, and leaves alone the one a live conversion holds.
        BlockedCli live(dir, {});
        ASSERT_FALSE(EndsWithin(live.pid(), std::chrono::milliseconds(0)));
        const std::vector<std::string> held = PartFiles(dir.path());
        ASSERT_EQ(held.size(), 1u);
        std::ofstream(dir / ".live.mp4.Stale001.part") << "left by a conversion killed hard";
        RunResult kept = Cli({"--json", "-n", dir / "live.h264"});
        EXPECT_EQ(kept.exitCode, 0) << kept.err;
        EXPECT_NE(kept.out.find("\"outcome\":\"kept\""), std::string::npos) << kept.out;
        EXPECT_EQ(ReadFile(dir / "live.mp4"), "an earlier MP4");
        EXPECT_EQ(PartFiles(dir.path()), held);
        kill(live.pid(), SIGKILL);
        EXPECT_EQ(live.Wait(), -1);
    }
    EXPECT_EQ(PartFiles(dir.path()).size(), 1u);
    // The next conversion onto the same name clears what the killed one left.
    RunResult again = Cli({dir / "live.h264"});
    EXPECT_EQ(again.exitCode, 0) << again.err;
    EXPECT_TRUE(PartFiles(dir.path()).empty());
    EXPECT_EQ(DecodeErrors(dir / "live.mp4"), "");
}

TEST_F(CliE2E, SecondCtrlCEndsAtOnce)
{
    BlockedCli cli(dir, {});
    kill(cli.pid(), SIGINT);
    EXPECT_FALSE(EndsWithin(cli.pid(), std::chrono::milliseconds(300)));  // stuck in its write
    kill(cli.pid(), SIGINT);
    EXPECT_TRUE(EndsWithin(cli.pid(), std::chrono::milliseconds(3000)));
    EXPECT_EQ(cli.Wait(), 130);
}

TEST_F(CliE2E, ANewTerminalSizeWhileStderrIsBlockedLosesNoSignal)
{
    // The conversion waits in a write to stderr with the console's lock held: the size change must
    // not leave the thread that waits for signals waiting for that lock too.
    BlockedCli cli(dir, {"--progress"});
    kill(cli.pid(), SIGWINCH);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    kill(cli.pid(), SIGINT);
    EXPECT_FALSE(EndsWithin(cli.pid(), std::chrono::milliseconds(300)));  // stuck in its write
    kill(cli.pid(), SIGINT);
    EXPECT_TRUE(EndsWithin(cli.pid(), std::chrono::milliseconds(3000)));
    EXPECT_EQ(cli.Wait(), 130);
}

TEST_F(CliE2E, SigtermAndSighupStopAsCtrlCDoes)
{
    // The last one without the thread that waits for signals: handlers take its place.
    struct Case {
        int sig;
        int status;
        std::vector<std::string> prefix;
    } cases[] = {{SIGTERM, 143, {}}, {SIGHUP, 129, {}}, {SIGTERM, 143, FailingThreadStarts("1")}};
    for (const Case& c : cases) {
        fs::remove(dir / "live.mp4");
        BlockedCli cli(dir, {"--json"}, c.prefix);
        ASSERT_FALSE(EndsWithin(cli.pid(), std::chrono::milliseconds(0)));
        kill(cli.pid(), c.sig);
        const std::string err = cli.Drain();
        EXPECT_EQ(cli.Wait(), c.status) << err;
        auto lines = JsonLines(cli.Out());
        ASSERT_EQ(lines.size(), 1u) << c.sig;
        EXPECT_EQ(lines[0]["outcome"], "stopped") << c.sig << (c.prefix.empty() ? "" : " without threads");
        // The running conversion finished its MP4 with what it had read.
        const std::string mp4 = dir / "live.mp4";
        EXPECT_EQ(DecodeErrors(mp4), "") << c.sig;
        const size_t frames = ProbePackets(mp4, "v").size();
        EXPECT_GT(frames, 1u);
        EXPECT_LT(frames, 40u * kStreamFrames);
        EXPECT_TRUE(PartFiles(dir.path()).empty());
    }
}

TEST_F(CliE2E, ASecondSignalNamesWhatItLeavesBehind)
{
    // From the thread that waits for signals, and from the handlers that stand in for it.
    std::vector<std::vector<std::string>> prefixes = {{}, FailingThreadStarts("1")};
#ifdef __SANITIZE_THREAD__
    // ThreadSanitizer holds a handler back until its thread leaves the blocked write, and two
    // signals pending meanwhile are one.
    prefixes.pop_back();
#endif
    for (const std::vector<std::string>& prefix : prefixes) {
        for (const bool earlier : {false, true}) {
            SCOPED_TRACE(std::string(prefix.empty() ? "watcher thread" : "handlers") + (earlier ? ", over an MP4" : ""));
            for (const std::string& part : PartFiles(dir.path())) fs::remove(dir / part);
            fs::remove(dir / "live.mp4");
            if (earlier) std::ofstream(dir / "live.mp4") << "an earlier MP4";
            BlockedCli cli(dir, {}, prefix);
            kill(cli.pid(), SIGTERM);
            EXPECT_FALSE(EndsWithin(cli.pid(), std::chrono::milliseconds(300)));  // stuck in its write
            kill(cli.pid(), SIGTERM);
            const std::string err = cli.Drain();
            EXPECT_EQ(cli.Wait(), 143);
            // An earlier MP4 is named only where one stood.
            const std::string left = earlier ? ": its hidden temporary .part file is left beside it; an earlier live.mp4 is as it was\n"
                                             : ": it was not made; its hidden temporary .part file is left where it would be\n";
            EXPECT_NE(err.find("kestrel-convert: ended at once while writing " + dir / "live.mp4" + left), std::string::npos)
                << err.substr(err.size() > 2000 ? err.size() - 2000 : 0);
            if (earlier) EXPECT_EQ(ReadFile(dir / "live.mp4"), "an earlier MP4");
            else EXPECT_FALSE(FileExists(dir / "live.mp4"));
            EXPECT_EQ(PartFiles(dir.path()).size(), 1u);
        }
    }
}

TEST_F(CliE2E, InputsThatAreNotFilesAreRefusedAtOnce)
{
    // A FIFO named like a recording among a folder's recordings: nothing writes to it, so opening
    // it for reading in the ordinary way would wait forever.
    Put("good.h264", dir / "in/a.h264");
    ASSERT_EQ(mkfifo((dir / "in/b.h264").c_str(), 0600), 0);
    Put("good.h264", dir / "in/c.h264");
    Child cli({Convert(), "--json", dir / "in"});
    ASSERT_TRUE(EndsWithin(cli.pid(), std::chrono::milliseconds(10000)));
    RunResult r = cli.Finish();
    EXPECT_EQ(r.exitCode, 1);
    auto lines = JsonLines(r.out);
    ASSERT_EQ(lines.size(), 3u);
    std::map<std::string, std::map<std::string, std::string>> byName;
    for (auto& o : lines) byName[fs::path(o["input"]).filename().string()] = o;
    EXPECT_EQ(byName["a.h264"]["outcome"], "converted");
    EXPECT_EQ(byName["b.h264"]["outcome"], "refused");
    EXPECT_NE(byName["b.h264"]["error"].find("not a regular file"), std::string::npos) << byName["b.h264"]["error"];
    EXPECT_EQ(byName["c.h264"]["outcome"], "converted");
    EXPECT_FALSE(FileExists(dir / "in/b.mp4"));
}

}  // namespace
}  // namespace kestrel::test

// What a failing stick or a bad sector does to a conversion: reads of the recording fail where a
// preloaded shim says, and kestrel-convert must neither pass what it read for the recording nor
// lose the MP4 of an earlier run.
#include <gtest/gtest.h>

#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <regex>

#include "tests/e2e/e2e_util.h"
#include "tests/support/flat_json.h"

namespace kestrel::test {
namespace {

constexpr uint64_t kBadByte = 1000000;

class ReadError : public ::testing::Test {
protected:
    void SetUp() override
    {
        // 76.8 s, about 2 MB, key frames every 48 frames.
        MakeRecording(rec, {"--repeat", "40", "--audio", "alaw", DataFile(kH264)});
        RunResult clean = RunProgram({Convert(), "-q", "-o", dir / "clean", rec});
        ASSERT_EQ(clean.exitCode, 0) << clean.err;
        cleanMp4 = ReadFile(dir / "clean/cam.mp4");
    }

    // kestrel-convert with reads of the recording failing from `from` on, for `length` bytes (0: to
    // the end) and `times` reads (-1: always), each failing read taking delayMs.
    std::vector<std::string> FaultyArgv(std::vector<std::string> args, uint64_t from, uint64_t length = 0,
                                        int times = -1, int delayMs = 0)
    {
        std::vector<std::string> argv = {"env", std::string("LD_PRELOAD=") + KESTREL_READ_FAULT, "KESTREL_FAULT_FILE=" + rec,
                                         "KESTREL_FAULT_FROM=" + std::to_string(from)};
        if (length > 0) argv.push_back("KESTREL_FAULT_LENGTH=" + std::to_string(length));
        if (times >= 0) argv.push_back("KESTREL_FAULT_TIMES=" + std::to_string(times));
        if (delayMs > 0) argv.push_back("KESTREL_FAULT_DELAY_MS=" + std::to_string(delayMs));
        // A sanitized build wants its runtime first; the shim comes before it.
        argv.push_back(PreloadSanitizerOption());
        argv.push_back(Convert());
        argv.insert(argv.end(), args.begin(), args.end());
        return argv;
    }
    // A run that hangs is killed, and fails its test, instead of holding up the suite.
    RunResult ConvertFaulty(std::vector<std::string> args, uint64_t from, uint64_t length = 0, int times = -1)
    {
        std::vector<std::string> argv = {"timeout", "-s", "KILL", "20"};
        for (std::string& a : FaultyArgv(std::move(args), from, length, times)) argv.push_back(std::move(a));
        return RunProgram(argv);
    }

    TempDir dir;
    const std::string rec = dir / "cam.h264";
    std::string cleanMp4;
};

// The offset "read error at byte N" names.
int64_t ReportedOffset(const std::string& err)
{
    std::smatch m;
    if (!std::regex_search(err, m, std::regex("read error at byte ([0-9]+): Input/output error"))) return -1;
    return std::stoll(m[1]);
}

TEST_F(ReadError, FailsTheConversionAndKeepsTheEarlierMp4)
{
    RunResult r = ConvertFaulty({"-o", dir / "clean", rec}, kBadByte);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    // The first byte of the 4 KiB block that kept failing, not where the big read began.
    const int64_t at = ReportedOffset(r.err);
    EXPECT_LE(at, static_cast<int64_t>(kBadByte)) << r.err;
    EXPECT_GT(at, static_cast<int64_t>(kBadByte) - 4096) << r.err;
    EXPECT_TRUE(ReadFile(dir / "clean/cam.mp4") == cleanMp4) << "the earlier MP4 changed";
    EXPECT_TRUE(PartFiles(dir / "clean").empty());

    // Where nothing stood, nothing that passes for the recording is left either.
    RunResult json = ConvertFaulty({"--json", "-o", dir / "fresh", rec}, kBadByte);
    EXPECT_EQ(json.exitCode, 1);
    const auto objects = ParseJsonLines(json.out);
    ASSERT_EQ(objects.size(), 1u);
    EXPECT_EQ(objects[0].at("outcome"), "read_error") << json.out;
    EXPECT_EQ(std::stoll(objects[0].at("read_error_offset")), at) << json.out;
    // Nothing was written, so there is nothing to count.
    EXPECT_EQ(objects[0].at("video_packets"), "0") << json.out;
    EXPECT_EQ(objects[0].at("audio_packets"), "0") << json.out;
    EXPECT_EQ(objects[0].at("media_duration"), "0") << json.out;
    EXPECT_FALSE(FileExists(dir / "fresh/cam.mp4"));
    EXPECT_TRUE(PartFiles(dir / "fresh").empty());

    RunResult info = ConvertFaulty({"--info", rec}, kBadByte);
    EXPECT_EQ(info.exitCode, 1);
    EXPECT_NE(info.out.find("cannot be read whole"), std::string::npos) << info.out;
    EXPECT_EQ(info.out.find("converts: yes"), std::string::npos) << info.out;
}

TEST_F(ReadError, InTheFirstRecordNothingIsWritten)
{
    RunResult r = ConvertFaulty({"-o", dir / "first", rec}, 10);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(ReportedOffset(r.err), 0) << r.err;
    EXPECT_FALSE(FileExists(dir / "first/cam.mp4"));
}

TEST_F(ReadError, OneThatARetryPassesCostsNothing)
{
    RunResult r = ConvertFaulty({"-o", dir / "retried", rec}, kBadByte, 0, 1);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(ReadFile(dir / "retried/cam.mp4") == cleanMp4) << "not the clean conversion's bytes";
}

TEST_F(ReadError, SalvagePassesOverWhatStaysUnreadable)
{
    constexpr uint64_t kBad = 64 * 1024;
    RunResult r = ConvertFaulty({"--salvage", "--json", "-o", dir / "saved", rec}, kBadByte, kBad);
    EXPECT_EQ(r.exitCode, 3) << r.err;
    const std::string out = dir / "saved/cam.mp4";
    EXPECT_EQ(DecodeErrors(out), "");
    // One stretch, holding every unreadable byte and not much more: the record the reads failed
    // in, and what follows up to where whole records start again.
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.out, m, std::regex("\"damaged\":\\[\\{\"offset\":([0-9]+),\"length\":([0-9]+)")))
        << r.out;
    const uint64_t offset = std::stoull(m[1]);
    const uint64_t length = std::stoull(m[2]);
    EXPECT_LE(offset, kBadByte);
    EXPECT_GE(offset + length, kBadByte + kBad);
    EXPECT_LT(length, kBad + 64 * 1024);
    EXPECT_EQ(r.out.find("},{"), std::string::npos) << "one stretch only: " << r.out;
    // Of it, what stayed unreadable: from where the failing read began, in the 4 KiB block of the
    // first bad byte, to the end of the last block that holds one, no more.
    ASSERT_TRUE(std::regex_search(r.out, m, std::regex("\"unreadable_offset\":([0-9]+),\"unreadable_length\":([0-9]+)"))) << r.out;
    const uint64_t badFrom = std::stoull(m[1]);
    const uint64_t badLength = std::stoull(m[2]);
    EXPECT_LE(badFrom, kBadByte);
    EXPECT_GE(badFrom, kBadByte / 4096 * 4096);
    EXPECT_EQ(badFrom + badLength, (kBadByte + kBad + 4095) / 4096 * 4096);

    // The frames before the damage are the clean conversion's; about 2.5 s are lost with it.
    const auto clean = ProbePackets(dir / "clean/cam.mp4", "v");
    const auto saved = ProbePackets(out, "v");
    ASSERT_GT(saved.size(), clean.size() / 2);
    EXPECT_LT(saved.size(), clean.size());
    EXPECT_GT(saved.size(), clean.size() - 150);
    for (size_t i = 1; i < saved.size(); ++i) ASSERT_GT(saved[i].pts, saved[i - 1].pts) << i;
}

TEST_F(ReadError, SalvageEndsWhereTheReadablePartEnds)
{
    // A stick that went away: every byte from kBadByte to the end fails, at the end of the file too.
    const uint64_t size = std::filesystem::file_size(rec);
    RunResult r = ConvertFaulty({"--salvage", "--json", "-o", dir / "saved", rec}, kBadByte);
    ASSERT_EQ(r.exitCode, 3) << r.err;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.out, m, std::regex("\"damaged\":\\[\\{\"offset\":([0-9]+),\"length\":([0-9]+)")))
        << r.out;
    EXPECT_LE(std::stoull(m[1]), kBadByte);
    EXPECT_EQ(std::stoull(m[1]) + std::stoull(m[2]), size) << "the stretch runs to the end of the file";
    EXPECT_EQ(r.out.find("},{"), std::string::npos) << "passed over once: " << r.out;
    ASSERT_TRUE(std::regex_search(r.out, m, std::regex("\"unreadable_offset\":([0-9]+),\"unreadable_length\":([0-9]+)"))) << r.out;
    EXPECT_EQ(std::stoull(m[1]) + std::stoull(m[2]), size);
    const std::string out = dir / "saved/cam.mp4";
    EXPECT_EQ(DecodeErrors(out), "");
    const auto clean = ProbePackets(dir / "clean/cam.mp4", "v");
    const auto saved = ProbePackets(out, "v");
    EXPECT_GT(saved.size(), clean.size() / 3);
    EXPECT_LT(saved.size(), clean.size() / 2 + 30);
    EXPECT_TRUE(PartFiles(dir / "saved").empty());

    RunResult info = ConvertFaulty({"--info", "--salvage", rec}, kBadByte);
    EXPECT_EQ(info.exitCode, 0) << info.err;
    EXPECT_NE(info.out.find("nothing after it can be read: --salvage ends there"), std::string::npos) << info.out;
}

TEST_F(ReadError, AStopEndsASalvageInAnUnreadableStretchAtOnce)
{
    // Each failing read takes 40 ms, as on a dying stick: passing over the unreadable megabyte
    // behind 1 MiB in 4 KiB probes would take seconds.
    Child cli(FaultyArgv({"--salvage", "--json", "-o", dir / "stopped", rec}, 1024 * 1024, 0, -1, 40));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_FALSE(EndsWithin(cli.pid(), std::chrono::milliseconds(0)));
    kill(cli.pid(), SIGINT);
    EXPECT_TRUE(EndsWithin(cli.pid(), std::chrono::milliseconds(2000))) << "the first SIGINT was not honoured";
    kill(cli.pid(), SIGKILL);
    RunResult r = cli.Finish();
    ASSERT_EQ(r.exitCode, 130) << r.err;
    const auto objects = ParseJsonLines(r.out);
    ASSERT_EQ(objects.size(), 1u) << r.out;
    EXPECT_EQ(objects[0].at("outcome"), "stopped") << r.out;
    // Stopped where the stretch began, not at the file's end it never reached.
    EXPECT_LE(std::stoull(objects[0].at("position")), 1024u * 1024u) << r.out;
    EXPECT_EQ(DecodeErrors(dir / "stopped/cam.mp4"), "");
    EXPECT_TRUE(PartFiles(dir / "stopped").empty());
}

}  // namespace
}  // namespace kestrel::test

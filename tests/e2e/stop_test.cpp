// A conversion stopped part way (Ctrl-C, a closed window, SIGTERM) never takes the place of an
// earlier MP4; where there was none it keeps what it converted, marked as incomplete, and a later
// run with -n converts it again instead of keeping it.
#include <gtest/gtest.h>

#include "convert/conversion.h"
#include "mp4out/incomplete_mark.h"
#include "tests/e2e/e2e_util.h"
#include "tests/support/capture_host.h"
#include "tests/support/flat_json.h"

namespace kestrel::test {
namespace {

// Sets the stop flag at the first progress report after the start: part way through.
class StoppingHost : public CaptureHost {
public:
    void OnProgressReport(const ConversionProgress& p) override
    {
        if (p.bytesRead * 100 >= p.totalBytes * 5) stop = true;
    }
    StopFlag stop{false};
};

class StopOver : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Long enough for reports 50 ms apart to come part way through.
        MakeRecording(rec, {"--repeat", "300", "--audio", "alaw", DataFile(kH264)});
    }
    ConversionOutcome StopPartWay()
    {
        ConversionRequest request;
        request.inputPath = rec;
        request.outputPath = mp4;
        request.inName = "cam.h264";
        request.outName = "cam.mp4";
        request.stop = &host.stop;
        return Conversion(std::move(request), host).Run();
    }
    std::string Comment() const
    {
        RunResult r = RunProgram({"ffprobe", "-v", "error", "-show_entries", "format_tags=comment", "-of", "csv=p=0", mp4});
        return r.out.substr(0, r.out.find('\n'));
    }

    TempDir dir;
    const std::string rec = dir / "cam.h264";
    const std::string mp4 = dir / "cam.mp4";
    StoppingHost host;
};

TEST_F(StopOver, AnEarlierMp4IsKept)
{
    RunResult whole = RunProgram({Convert(), "-q", rec});
    ASSERT_EQ(whole.exitCode, 0) << whole.err;
    const std::string before = ReadFile(mp4);
    const ConversionOutcome o = StopPartWay();
    EXPECT_TRUE(o.stopped);
    EXPECT_TRUE(o.earlierKept);
    EXPECT_FALSE(o.written);
    EXPECT_TRUE(ReadFile(mp4) == before) << "the earlier MP4 changed";
    EXPECT_TRUE(PartFiles(dir.path()).empty());
    EXPECT_FALSE(IsMarkedIncomplete(mp4));
}

TEST_F(StopOver, NothingBeforeKeepsWhatWasConvertedMarkedIncomplete)
{
    const ConversionOutcome o = StopPartWay();
    ASSERT_TRUE(o.stopped);
    EXPECT_TRUE(o.written);
    EXPECT_TRUE(o.incomplete);
    EXPECT_FALSE(o.earlierKept);
    // The last status line says it stopped and how much is there, never that it completed.
    ASSERT_FALSE(host.statuses.empty());
    const std::string last = host.statuses.back().second;
    EXPECT_EQ(last.rfind("状态: [cam.h264] -> [cam.mp4] 转换已停止, 只转换了前 ", 0), 0u) << last;
    EXPECT_EQ(last.find("转换完成"), std::string::npos) << last;
    // It plays, holds the frames read before the stop, and says what it is.
    EXPECT_EQ(DecodeErrors(mp4), "");
    const std::vector<std::string> frames = FrameHashes(mp4);
    const std::vector<std::string> source = ExpectedHashes(kH264);
    ASSERT_GT(frames.size(), 1u);
    ASSERT_LT(frames.size(), 300u * kStreamFrames);
    for (size_t i = 0; i < frames.size(); ++i) ASSERT_EQ(frames[i], source[i == 0 ? 0 : (i - 1) % kStreamFrames + 1]) << i;
    EXPECT_TRUE(IsMarkedIncomplete(mp4));
    EXPECT_EQ(Comment().rfind("incomplete: stopped at ", 0), 0u) << Comment();
    EXPECT_NE(Comment().find("% of cam.h264"), std::string::npos) << Comment();

    // --info says so, and -n converts it again instead of keeping it.
    RunResult info = RunProgram({Convert(), "--info", "--json", rec});
    EXPECT_EQ(ParseJsonLines(info.out).at(0).at("output_incomplete"), "true") << info.out;
    RunResult again = RunProgram({Convert(), "--json", "-n", rec});
    EXPECT_EQ(again.exitCode, 0) << again.err;
    EXPECT_EQ(ParseJsonLines(again.out).at(0).at("outcome"), "converted") << again.out;
    EXPECT_FALSE(IsMarkedIncomplete(mp4));
    EXPECT_EQ(FrameHashes(mp4).size(), 300u * kStreamFrames + 1);
    EXPECT_EQ(Comment(), "");
    // A whole one is kept by -n as before.
    RunResult kept = RunProgram({Convert(), "--json", "-n", rec});
    EXPECT_EQ(ParseJsonLines(kept.out).at(0).at("outcome"), "kept") << kept.out;
}

TEST_F(StopOver, AClipsHashOfTheRestOfItsRecordingShowsAsProgressAndHonoursTheStop)
{
    // The clip ends in the first percent; reading on for the recording's hash reaches the 5% at
    // which the host stops.
    ConversionRequest request;
    request.inputPath = rec;
    request.outputPath = mp4;
    request.inName = "cam.h264";
    request.outName = "cam.mp4";
    request.stop = &host.stop;
    request.clip = true;
    request.clipTo = 1;
    const ConversionOutcome o = Conversion(std::move(request), host).Run();
    EXPECT_TRUE(host.stop);
    EXPECT_EQ(o.result, ConversionResult::Converted);
    EXPECT_FALSE(o.incomplete);
    ASSERT_EQ(o.inputSha256.size(), 1u);
    EXPECT_EQ(o.inputSha256[0], "") << "the hash read on after the stop";
    // The clip is whole: its second of frames.
    EXPECT_EQ(DecodeErrors(mp4), "");
    EXPECT_EQ(FrameHashes(mp4).size(), 25u);
    EXPECT_FALSE(IsMarkedIncomplete(mp4));
}

}  // namespace
}  // namespace kestrel::test

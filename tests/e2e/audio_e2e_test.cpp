// The sound of a recording in its MP4: AAC-LC at 8000 Hz mono, timed in samples, and still the tone
// that was recorded.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "convert/conversion.h"
#include "tests/e2e/e2e_util.h"
#include "tests/support/capture_host.h"
#include "tests/support/failing_encoder.h"

namespace kestrel::test {
namespace {

// libfaac keeps this many frames in its look-ahead; with no drain at the end they never come out.
// libfaac puts one frame of delay ahead of the sound; the drain at the end gives it all back.
constexpr int kEncoderDelayFrames = 1;
// The edit list starts the sound after libfaac's priming frame: the demuxer times packet n at
// n x 1024 - 1024, the first one before the start.
constexpr int64_t kPrimingSamples = 1024;

struct ToneCase {
    const char* kind;
    int frequency;
    double level;
};

// Named for gtest's listings; its default prints the struct's bytes, padding included.
void PrintTo(const ToneCase& c, std::ostream* os) { *os << c.kind << " " << c.frequency << " Hz at " << c.level; }

class AudioE2E : public ::testing::TestWithParam<ToneCase> {
protected:
    TempDir dir;
};

TEST_P(AudioE2E, ToneSurvivesAsAacLc)
{
    const ToneCase c = GetParam();
    const std::string rec = dir / "tone.h264";
    // 144 frames at 25 fps: 5.76 s, 46080 samples, 45 encoder calls.
    MakeRecording(rec, {"--repeat", "3", "--audio", c.kind, "--tone",
                        std::to_string(c.frequency) + ":" + std::to_string(c.level), DataFile(kH264)});
    RunResult r = RunProgram({Convert(), rec});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err.find("frame size"), std::string::npos) << r.err;
    const std::string mp4 = dir / "tone.mp4";
    EXPECT_EQ(DecodeErrors(mp4), "");

    auto streams = ProbeStreams(mp4);
    ASSERT_EQ(streams.size(), 2u);
    EXPECT_EQ(streams[1]["codec_name"], "aac");
    EXPECT_EQ(streams[1]["profile"], "LC");
    EXPECT_EQ(streams[1]["sample_rate"], "8000");
    EXPECT_EQ(streams[1]["channels"], "1");
    EXPECT_EQ(streams[1]["time_base"], "1/8000");

    auto packets = ProbePackets(mp4, "a");
    ASSERT_EQ(packets.size(), static_cast<size_t>(45 + kEncoderDelayFrames));
    for (size_t i = 0; i < packets.size(); ++i) {
        EXPECT_EQ(packets[i].pts, static_cast<int64_t>(i) * 1024 - kPrimingSamples) << i;
        EXPECT_EQ(packets[i].dts, packets[i].pts) << i;
        EXPECT_EQ(packets[i].duration, 1024) << i;
    }
    // The video is untouched by the sound beside it.
    EXPECT_EQ(ProbePackets(mp4, "v").size(), 145u);

    const std::vector<int16_t> pcm = DecodeAudio(mp4);
    ASSERT_GE(pcm.size(), 30000u);
    const double expectedRms = c.level * 32767 / std::sqrt(2.0);
    for (size_t begin : {4096u, 16384u, 28672u}) {
        EXPECT_NEAR(DominantFrequency(pcm, begin, 4000), c.frequency, 10) << c.kind << " at " << begin;
        EXPECT_NEAR(Rms(pcm, begin, 4000), expectedRms, expectedRms * 0.2) << c.kind << " at " << begin;
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, AudioE2E,
                         ::testing::Values(ToneCase{"alaw", 440, 0.5}, ToneCase{"adpcm", 1000, 0.3},
                                           ToneCase{"mixed", 700, 0.6}),
                         [](const auto& info) { return std::string(info.param.kind); });

TEST(AudioE2ETail, EverySampleOfTheSoundIsKept)
{
    // Lengths that are not whole frames: the last samples used to stay in the accumulator and the
    // encoder, up to half a second at every end.
    for (int samples : {1, 1023, 2047, 5000, 12345}) {
        TempDir dir;
        MakeRecording(dir / "t.h264", {"--audio", "alaw", "--tone", "1000:0.5", "--audio-samples", std::to_string(samples),
                                       "--repeat", "3", DataFile(kH264)});
        ASSERT_EQ(RunProgram({Convert(), dir / "t.h264"}).exitCode, 0);
        const std::string mp4 = dir / "t.mp4";
        EXPECT_EQ(ProbePackets(mp4, "a").size(), static_cast<size_t>((samples + 1023) / 1024 + kEncoderDelayFrames))
            << samples;
        EXPECT_EQ(ProbePackets(mp4, "v").size(), static_cast<size_t>(3 * kStreamFrames + 1)) << samples;
        const std::vector<int16_t> pcm = DecodeAudio(mp4);
        std::vector<size_t> loud;
        for (size_t i = 0; i < pcm.size(); ++i)
            if (std::abs(pcm[i]) > 3000) loud.push_back(i);
        if (samples < 16) continue;  // too short to be heard as a tone
        ASSERT_FALSE(loud.empty()) << samples;
        const auto heard = static_cast<int64_t>(loud.back() - loud.front() + 1);
        EXPECT_NEAR(static_cast<double>(heard), samples, 64) << samples;
    }
}

TEST(AudioE2EEncoder, AFailureOfTheEncoderFailsTheConversion)
{
    // 5.76 s of sound: 45 frames, then the drain. The encoder fails at its start, part way, and in
    // the drain; over nothing and over an earlier MP4.
    TempDir dir;
    const std::string rec = dir / "tone.h264";
    MakeRecording(rec, {"--repeat", "3", "--audio", "alaw", DataFile(kH264)});
    for (const int64_t good : {0, 20, 45}) {
        for (const bool earlier : {false, true}) {
            SCOPED_TRACE(std::to_string(good) + (earlier ? " over an MP4" : ""));
            const std::string mp4 = dir / "tone.mp4";
            std::filesystem::remove(mp4);
            if (earlier) std::ofstream(mp4) << "an earlier MP4";
            CaptureHost host;
            ConversionOutcome o;
            {
                FailingEncoder failing(good);
                ConversionRequest request;
                request.inputPath = rec;
                request.outputPath = mp4;
                request.inName = "tone.h264";
                request.outName = "tone.mp4";
                o = Conversion(std::move(request), host).Run();
            }
            EXPECT_EQ(o.result, ConversionResult::Failed);
            EXPECT_EQ(o.problem.message, Message::AacFailed);
            EXPECT_FALSE(o.written);
            EXPECT_EQ(o.earlierKept, earlier);
            if (earlier) EXPECT_EQ(ReadFile(mp4), "an earlier MP4");
            else EXPECT_FALSE(FileExists(mp4));
            EXPECT_TRUE(PartFiles(dir.path()).empty());
            ASSERT_FALSE(host.statuses.empty());
            EXPECT_EQ(host.statuses.back().second, "状态: [tone.h264] -> [tone.mp4] 转换失败");
        }
    }
}

}  // namespace
}  // namespace kestrel::test

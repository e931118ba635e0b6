// Hostile values in otherwise ordinary recordings, through the whole of ConvertFile and read back
// with ffprobe: lengths at and past the limit, frame rates at the ends of their range, ADPCM state
// at the ends of its fields, the largest audio records, every record type.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "convert/converter.h"
#include "tests/support/capture_host.h"
#include "tests/support/probe.h"
#include "tests/support/process.h"
#include "tests/support/recording_builder.h"

namespace kestrel {
namespace {

using test::ProbePackets;
using test::RecordingBuilder;

constexpr int kEncoderDelayFrames = 1;  // libfaac's delay, drained at the end with the rest
// The edit list starts the sound after libfaac's priming frame, so the demuxer times packet n at
// n x 1024 - 1024.
constexpr int64_t kPrimingSamples = 1024;

using Bytes = std::vector<uint8_t>;

using test::Frames;
using test::StreamFrames;

Bytes Padded(Bytes b, size_t size)
{
    b.resize(size, 0);
    return b;
}

class EdgeCases : public ::testing::Test {
protected:
    // Converts `rec` and returns its outcome; statuses and traces stay in host.
    ConversionOutcome Convert(const RecordingBuilder& rec)
    {
        rec.Write(in);
        host = test::CaptureHost{};
        Converter converter(host);
        converter.Prepare(JobMode::Single, "in.h264", "in.mp4");
        std::remove(out.c_str());
        EXPECT_EQ(converter.ConvertFile(in.c_str(), out.c_str()), 0);
        EXPECT_EQ(host.outcomes.size(), 1u);
        return host.outcomes.empty() ? ConversionOutcome{} : host.outcomes[0];
    }
    std::string LastStatus() const { return host.statuses.empty() ? "" : host.statuses.back().second; }

    test::TempDir dir;
    const std::string in = dir / "in.h264";
    const std::string out = dir / "in.mp4";
    test::CaptureHost host;
    const std::string completed = "状态: [in.h264] -> [in.mp4] 转换完成";
    const std::string malformed = "状态: 检测到 [" + in + "] 格式不正确, 无法转换";
};

TEST_F(EdgeCases, DeclaredLengthsOfARecordInsideTheRecording)
{
    const Frames& f = StreamFrames();
    struct Case {
        const char* name;
        int64_t length;
        Bytes payload;
        ConversionResult result;
        int64_t packets;  // the key frame twice, the record under test if it became one, then one P frame
        size_t probed;    // what the MP4 holds: a frame without any NAL unit is left out
    } cases[] = {
        {"0 with a record behind it is malformed", 0, {}, ConversionResult::FormatError, 2, 2},
        {"1", 1, {0x00}, ConversionResult::Converted, 4, 3},
        {"the limit", AVHEAD_MAX_LENGTH, Padded(f.p[0], AVHEAD_MAX_LENGTH), ConversionResult::Converted, 4, 4},
        {"the limit + 1", AVHEAD_MAX_LENGTH + 1, f.p[0], ConversionResult::FormatError, 2, 2},
        {"0xFFFFFFFF", 0xFFFFFFFFll, f.p[0], ConversionResult::FormatError, 2, 2},
    };
    for (const Case& c : cases) {
        RecordingBuilder rec;
        rec.Add(FRAME_H264_I, f.key).Add(FRAME_H264_P, c.payload, 25, c.length).Add(FRAME_H264_P, f.p[1]);
        ConversionOutcome o = Convert(rec);
        EXPECT_EQ(o.result, c.result) << c.name;
        EXPECT_EQ(o.videoPackets, static_cast<int64_t>(c.probed)) << c.name;  // what the MP4 holds
        EXPECT_EQ(LastStatus(), c.result == ConversionResult::Converted ? completed : malformed) << c.name;
        auto packets = ProbePackets(out, "v");
        ASSERT_EQ(packets.size(), c.probed) << c.name;
        EXPECT_EQ(packets.back().pts, (c.packets - 1) * 40000) << c.name;  // a frame left out keeps its time
        // The payload goes out at its declared length; a start code becomes a length of the same size.
        if (c.probed == 4) {
            EXPECT_EQ(packets[2].size, c.length) << c.name;
        }
        EXPECT_EQ(test::DecodeErrors(out), "") << c.name;
    }
}

// Behind 3-byte start codes the parameter sets are not taken for the track, and the muxer rewrites
// each frame itself: one in which no NAL unit is found is still left out, not kept as a sample of
// no bytes (a sync sample where its record says key frame).
TEST_F(EdgeCases, AFrameWithoutUnitsIsLeftOutBehindThreeByteStartCodesToo)
{
    const Frames& f = StreamFrames();
    Bytes key;
    for (size_t i = 0; i < f.key.size(); ++i) {
        if (i + 3 < f.key.size() && f.key[i] == 0 && f.key[i + 1] == 0 && f.key[i + 2] == 0 && f.key[i + 3] == 1) continue;
        key.push_back(f.key[i]);
    }
    ConversionOutcome o = Convert(RecordingBuilder()
                                      .Add(FRAME_H264_I, key)
                                      .Add(FRAME_H264_I, {0x00, 0x00})
                                      .Add(FRAME_H264_P, {0x07})
                                      .Add(FRAME_H264_P, f.p[0]));
    EXPECT_EQ(o.result, ConversionResult::Converted);
    EXPECT_TRUE(host.Traced("spsppssize = 0\n"));
    EXPECT_EQ(o.videoPackets, 3);
    auto streams = test::ProbeStreams(out);
    ASSERT_FALSE(streams.empty());
    EXPECT_EQ(streams[0]["nb_frames"], "3");
    auto packets = ProbePackets(out, "v");
    ASSERT_EQ(packets.size(), 3u);
    EXPECT_EQ(packets.back().pts, 4 * 40000);  // the frames left out keep their times
    EXPECT_EQ(test::DecodeErrors(out), "");
}

TEST_F(EdgeCases, FirstRecordOfLengthOneOrTheLimitIsAccepted)
{
    const Frames& f = StreamFrames();
    ConversionOutcome o = Convert(RecordingBuilder().Add(FRAME_H264_I, Padded(f.key, AVHEAD_MAX_LENGTH)).Add(FRAME_H264_P, f.p[0]));
    EXPECT_EQ(o.result, ConversionResult::Converted);
    EXPECT_FALSE(host.Traced("spsppssize = 0\n"));
    auto packets = ProbePackets(out, "v");
    ASSERT_EQ(packets.size(), 3u);
    EXPECT_EQ(packets[0].size, static_cast<int64_t>(AVHEAD_MAX_LENGTH));
    EXPECT_EQ(test::DecodeErrors(out), "");

    // One byte holds no parameter sets and no NAL unit: libavformat would take that byte for the
    // track's configuration, which no reader accepts. Refused, like any recording that cannot play.
    o = Convert(RecordingBuilder().Add(FRAME_H264_I, {0x00}).Add(FRAME_H264_P, f.p[0]));
    EXPECT_TRUE(host.Traced("spsppssize = 0\n"));
    EXPECT_EQ(o.result, ConversionResult::Refused);
    EXPECT_EQ(o.problem.message, Message::KeyFrameUndecodable);
    EXPECT_TRUE(host.statuses.empty());
    EXPECT_FALSE(test::FileExists(out));
}

TEST_F(EdgeCases, FrameRatesAtTheEndsOfTheField)
{
    const Frames& f = StreamFrames();
    struct Case {
        int framerate;
        std::vector<int64_t> pts;  // single precision, truncated
        std::vector<int64_t> durations;  // the MP4 keeps the steps between timestamps, the last packet's own
    } cases[] = {
        {0, {0, 40000, 80000, 120000}, {40000, 40000, 40000, 40000}},  // unusable: converted at 25
        {-1, {0, 40000, 80000, 120000}, {40000, 40000, 40000, 40000}},
        {-32768, {0, 40000, 80000, 120000}, {40000, 40000, 40000, 40000}},
        {1, {0, 1000000, 2000000, 3000000}, {1000000, 1000000, 1000000, 1000000}},
        {32767, {0, 30, 61, 91}, {30, 31, 30, 30}},
    };
    for (const Case& c : cases) {
        RecordingBuilder rec;
        rec.Add(FRAME_H264_I, f.key, c.framerate);
        for (int i = 0; i < 2; ++i) rec.Add(FRAME_H264_P, f.p[static_cast<size_t>(i)], c.framerate);
        ConversionOutcome o = Convert(rec);
        EXPECT_EQ(o.result, ConversionResult::Converted) << c.framerate;
        auto packets = ProbePackets(out, "v");
        ASSERT_EQ(packets.size(), c.pts.size()) << c.framerate;
        for (size_t i = 0; i < packets.size(); ++i) {
            EXPECT_EQ(packets[i].pts, c.pts[i]) << c.framerate << " packet " << i;
            EXPECT_EQ(packets[i].dts, c.pts[i]) << c.framerate << " packet " << i;
            EXPECT_EQ(packets[i].duration, c.durations[i]) << c.framerate << " packet " << i;
        }
        EXPECT_EQ(test::DecodeErrors(out), "") << c.framerate;
    }
}

TEST_F(EdgeCases, AdpcmHeadersAtTheEndsOfTheirFields)
{
    const Frames& f = StreamFrames();
    struct Case {
        int index;
        int predictor;
    } cases[] = {
        {-32768, 0}, {32767, 0}, {-32768, -32768}, {32767, 32767}, {32767, -32768}, {-32768, 32767}, {-1, -1},
    };
    constexpr int kRecords = 8;
    constexpr int kBytes = 512;  // 1024 samples each
    Bytes payload(kBytes);
    for (int i = 0; i < kBytes; ++i) payload[static_cast<size_t>(i)] = static_cast<uint8_t>(i * 37 + 11);
    for (const Case& c : cases) {
        RecordingBuilder rec;
        rec.Add(FRAME_H264_I, f.key);
        for (int i = 0; i < kRecords; ++i) rec.Add(FRAME_ADPCM, payload, c.index, -1, AVHEAD_MAGIC, c.predictor);
        ConversionOutcome o = Convert(rec);
        EXPECT_EQ(o.result, ConversionResult::Converted) << c.index << "/" << c.predictor;
        EXPECT_EQ(o.audioPackets, kRecords + kEncoderDelayFrames) << c.index << "/" << c.predictor;
        EXPECT_EQ(ProbePackets(out, "a").size(), static_cast<size_t>(o.audioPackets)) << c.index << "/" << c.predictor;
        EXPECT_EQ(test::DecodeErrors(out), "") << c.index << "/" << c.predictor;
    }
}

TEST_F(EdgeCases, AudioRecordsOfTheLargestLength)
{
    const Frames& f = StreamFrames();
    struct Case {
        int type;
        int samplesPerByte;
    } cases[] = {{FRAME_G711A, 1}, {FRAME_ADPCM, 2}};
    Bytes payload(AVHEAD_MAX_LENGTH);
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i * 131 + 7);
    for (const Case& c : cases) {
        ConversionOutcome o = Convert(RecordingBuilder().Add(FRAME_H264_I, f.key).Add(c.type, payload).Add(FRAME_H264_P, f.p[0]));
        EXPECT_EQ(o.result, ConversionResult::Converted) << c.type;
        EXPECT_EQ(o.videoPackets, 3) << c.type;
        const int64_t frames = static_cast<int64_t>(AVHEAD_MAX_LENGTH) * c.samplesPerByte / 1024;
        EXPECT_EQ(o.audioPackets, frames + kEncoderDelayFrames) << c.type;
        auto packets = ProbePackets(out, "a");
        ASSERT_EQ(packets.size(), static_cast<size_t>(o.audioPackets)) << c.type;
        EXPECT_EQ(packets.back().pts, (o.audioPackets - 1) * 1024 - kPrimingSamples) << c.type;
        EXPECT_EQ(test::DecodeErrors(out), "") << c.type;
    }
}

// Dense video holds the record loop back by the bytes waiting for the sound's encoder, frame after
// frame. The sound must come out as it does beside small frames, and every frame in its place.
TEST_F(EdgeCases, LargeFramesBetweenSoundRecordsKeepTheirPlaces)
{
    const Frames& f = StreamFrames();
    constexpr int kFrames = 40;
    constexpr size_t kFrameBytes = 256 * 1024;  // four waiting frames fill what the loop may hold
    Bytes alaw(160);
    for (size_t i = 0; i < alaw.size(); ++i) alaw[i] = static_cast<uint8_t>(i * 37 + 11);
    auto audioHashes = [this] {
        test::RunResult r = test::RunProgram({"ffprobe", "-v", "error", "-select_streams", "a", "-show_data_hash",
                                              "MD5", "-show_entries", "packet=pts,data_hash", "-of", "csv=p=0", out});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return r.out;
    };
    std::string expected;
    for (const bool dense : {false, true}) {
        RecordingBuilder rec;
        rec.Add(FRAME_H264_I, f.key);
        for (int i = 0; i < kFrames; ++i) {
            const Bytes& p = f.p[static_cast<size_t>(i) % f.p.size()];
            rec.Add(FRAME_H264_P, dense ? Padded(p, kFrameBytes) : p).Add(FRAME_G711A, alaw).Add(FRAME_G711A, alaw);
        }
        ConversionOutcome o = Convert(rec);
        ASSERT_EQ(o.result, ConversionResult::Converted) << dense;
        EXPECT_EQ(o.audioPackets, (kFrames * 320 + 1023) / 1024 + kEncoderDelayFrames) << dense;
        auto packets = ProbePackets(out, "v");
        ASSERT_EQ(packets.size(), static_cast<size_t>(kFrames + 2)) << dense;  // the key frame twice
        for (size_t i = 0; i < packets.size(); ++i) {
            EXPECT_EQ(packets[i].pts, static_cast<int64_t>(i) * 40000) << i;
            if (dense && i >= 2) {
                EXPECT_EQ(packets[i].size, static_cast<int64_t>(kFrameBytes)) << i;
            }
        }
        const std::string hashes = audioHashes();
        if (dense) {
            EXPECT_EQ(hashes, expected);
        } else {
            expected = hashes;
        }
    }
    EXPECT_NE(expected, "");
}

TEST_F(EdgeCases, EveryTypeValueAsTheFirstRecord)
{
    const Frames& f = StreamFrames();
    for (int type = 0; type < 256; ++type) {
        ConversionOutcome o = Convert(RecordingBuilder().Add(type, f.key).Add(FRAME_H264_P, f.p[0]));
        // An H.264 key frame labelled H.265 is refused too: no H.265 decoder makes a picture of it.
        const bool converts = type == FRAME_H264_I;
        EXPECT_EQ(o.result, converts ? ConversionResult::Converted : ConversionResult::Refused) << type;
        if (type == FRAME_H265_I) {
            EXPECT_EQ(o.problem.message, Message::KeyFrameUndecodable);
        }
        EXPECT_EQ(test::FileExists(out), converts) << type;
    }
}

TEST_F(EdgeCases, EveryTypeValueInsideARecording)
{
    const Frames& f = StreamFrames();
    const Bytes small(100, 0x5A);
    RecordingBuilder rec;
    rec.Add(FRAME_H264_I, f.key);
    std::vector<bool> keys = {true, true};
    for (int type = 0; type < 256; ++type) {
        const int asRead = static_cast<int8_t>(type);
        if (IsVideoType(asRead)) {
            // Readers take the key flag from the picture as well, so key types carry a key picture.
            rec.Add(type, IsKeyFrameType(asRead) ? f.key : f.p[keys.size() - 2]);
            keys.push_back(IsKeyFrameType(asRead));
        } else {
            rec.Add(type, small);
        }
    }
    rec.Add(FRAME_H264_P, f.p[keys.size() - 2]);
    keys.push_back(false);
    ConversionOutcome o = Convert(rec);
    EXPECT_EQ(o.result, ConversionResult::Converted);
    EXPECT_EQ(LastStatus(), completed);
    auto packets = ProbePackets(out, "v");
    ASSERT_EQ(packets.size(), keys.size());
    for (size_t i = 0; i < packets.size(); ++i) {
        EXPECT_EQ(packets[i].key, keys[i]) << i;
        EXPECT_EQ(packets[i].pts, static_cast<int64_t>(i) * 40000) << i;
    }
    EXPECT_EQ(o.audioPackets, 1 + kEncoderDelayFrames);  // 100 A-law and 200 ADPCM samples: one padded frame
}

}  // namespace
}  // namespace kestrel

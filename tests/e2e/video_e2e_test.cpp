// Recordings converted by kestrel-convert and read back with ffprobe and ffmpeg.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <set>

#include "tests/e2e/e2e_util.h"
#include "tests/support/recording_builder.h"

namespace kestrel::test {
namespace {

// Each test builds a recording in a temporary folder, runs kestrel-convert on it as a child
// process and checks the exit code, the messages or the MP4 it left. The MP4 is judged through
// ffprobe and ffmpeg, and through its raw bytes for the size it declares. The converter writes the
// first key frame twice, so a recording of N usable frames gives N + 1 video packets, and
// ExpectedHashes allows for that. A clip is the exception and has it once. Where no rate is given,
// the timings checked are 40000 microseconds per frame.
class VideoE2E : public ::testing::Test {
protected:
    // Passing extra replaces the default -v rather than adding to it, and tests that read
    // diagnostics from stderr need -v. With no -o given, the MP4 lands beside the recording under
    // the same base name.
    RunResult ConvertOne(const std::string& rec, const std::vector<std::string>& extra = {"-v"})
    {
        std::vector<std::string> argv = {Convert()};
        argv.insert(argv.end(), extra.begin(), extra.end());
        argv.push_back(rec);
        return RunProgram(argv);
    }
    // GoogleTest builds a new fixture for each test, so file names may repeat between tests.
    // Within a test, a loop that reuses a name relies on the next conversion replacing the earlier
    // MP4.
    TempDir dir;
};

// The width and height of the MP4's visual sample entry ("avc1" or "hvc1"), as declared.
std::pair<int, int> DeclaredSize(const std::string& mp4, const char* entry)
{
    const std::string bytes = ReadFile(mp4);
    // The search starts at the sample description box because the same four letters can occur
    // earlier, as "avc1" does among the brands at the start of a file. If "stsd" is missing, the
    // inner find gives npos, the outer one then finds nothing either, and the result is {0, 0}.
    size_t at = bytes.find(entry, bytes.find("stsd"));
    if (at == std::string::npos || at + 32 > bytes.size()) return {0, 0};
    // MP4 integers are big-endian: bytes 07 80 give 0x0780 = 1920. Without the casts, a byte such
    // as 0x80 could be sign-extended and spoil the upper bits.
    auto u16 = [&](size_t i) { return (static_cast<unsigned char>(bytes[i]) << 8) | static_cast<unsigned char>(bytes[i + 1]); };
    // Offsets count from the entry's type letters: 4 bytes of type, 8 of the common sample entry
    // fields and 16 reserved or predefined ones put the width at 28 and the height at 30. The last
    // byte read is at + 31, hence the bound of 32 above.
    return {u16(at + 28), u16(at + 30)};
}

TEST_F(VideoE2E, H264RecordingBecomesAPlayableMp4)
{
    const std::string rec = dir / "cam1.h264";
    MakeRecording(rec, {"--fps", "25", DataFile(kH264)});
    RunResult r = ConvertOne(rec);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "状态: 正在转换[cam1.h264] -> [cam1.mp4]\n状态: [cam1.h264] -> [cam1.mp4] 转换完成\n");
    EXPECT_NE(r.err.find("totolnum = 49\n"), std::string::npos) << r.err;
    // Both checks are needed: the next one alone would also pass if the line were never printed.
    EXPECT_NE(r.err.find("spsppssize = "), std::string::npos);
    EXPECT_EQ(r.err.find("spsppssize = 0\n"), std::string::npos);

    const std::string mp4 = dir / "cam1.mp4";
    EXPECT_EQ(DecodeErrors(mp4), "");
    auto streams = ProbeStreams(mp4);
    ASSERT_EQ(streams.size(), 1u);  // no sound: FFmpeg writes no track for a stream without packets
    EXPECT_EQ(streams[0]["codec_name"], "h264");
    // Times are in microseconds, so at 25 frames per second one frame lasts 1000000 / 25 = 40000
    // units.
    EXPECT_EQ(streams[0]["time_base"], "1/1000000");
    // The pictures themselves are 320x240. The declared size is a fixed 1920x1080, so it is read
    // from the sample entry and not from a decoded frame.
    EXPECT_EQ(DeclaredSize(mp4, "avc1"), std::make_pair(1920, 1080));

    auto packets = ProbePackets(mp4, "v");
    ASSERT_EQ(packets.size(), static_cast<size_t>(kStreamFrames + 1));
    // The stream has a key frame every 24 frames; the first one comes twice.
    for (size_t i = 0; i < packets.size(); ++i) {
        EXPECT_EQ(packets[i].pts, static_cast<int64_t>(i) * 40000) << i;
        EXPECT_EQ(packets[i].dts, packets[i].pts) << i;
        EXPECT_EQ(packets[i].duration, 40000) << i;
        // Packets 0 and 1 are both the first key frame. That shifts the rest by one, so the key
        // frame at stream index 24 is packet 25.
        EXPECT_EQ(packets[i].key, i == 0 || i == 1 || i == 25) << i;
    }
    EXPECT_EQ(FrameHashes(mp4), ExpectedHashes(kH264));
}

TEST_F(VideoE2E, H265RecordingIsTaggedHvc1)
{
    const std::string rec = dir / "cam2.h264";
    MakeRecording(rec, {"--fps", "30", DataFile(kH265)});
    RunResult r = ConvertOne(rec);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string mp4 = dir / "cam2.mp4";
    EXPECT_EQ(DecodeErrors(mp4), "");
    auto streams = ProbeStreams(mp4);
    ASSERT_GE(streams.size(), 1u);
    EXPECT_EQ(streams[0]["codec_name"], "hevc");
    EXPECT_EQ(streams[0]["codec_tag_string"], "hvc1");
    EXPECT_EQ(streams[0]["profile"], "Main");
    EXPECT_EQ(DeclaredSize(mp4, "hvc1"), std::make_pair(1920, 1080));
    auto packets = ProbePackets(mp4, "v");
    ASSERT_EQ(packets.size(), static_cast<size_t>(kStreamFrames + 1));
    // Each time is worked out from the frame number and rounded down: 2 * 1000000 / 30 gives
    // 66666. Adding a rounded step of 33333 instead would give 99999 for the fourth packet, not
    // 100000.
    const int64_t expected[] = {0, 33333, 66666, 100000, 133333, 166666};
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(packets[i].pts, expected[i]);
    // MP4 keeps a duration per sample as the step to the next one; the last keeps the one written.
    for (size_t i = 0; i + 1 < packets.size(); ++i) EXPECT_EQ(packets[i].duration, packets[i + 1].pts - packets[i].pts);
    EXPECT_EQ(packets.back().duration, 33333);
    EXPECT_EQ(FrameHashes(mp4), ExpectedHashes(kH265));
}

TEST_F(VideoE2E, FramesOfAnotherSizeAreDeclared1080p)
{
    const std::string rec = dir / "hd.h264";
    MakeRecording(rec, {DataFile("testsrc-h264-1280x720.264")});
    ASSERT_EQ(ConvertOne(rec).exitCode, 0);
    EXPECT_EQ(DeclaredSize(dir / "hd.mp4", "avc1"), std::make_pair(1920, 1080));
    EXPECT_EQ(FrameHashes(dir / "hd.mp4"), ExpectedHashes("testsrc-h264-1280x720.264"));
}

TEST_F(VideoE2E, MalformedRecordEndsTheConversionWithWhatCameBefore)
{
    const std::string rec = dir / "bad.h264";
    // Three passes over the stream make the recording long enough to have a record 100. Records
    // count from 0, so 100 good frames come before the bad one and, with the repeated key frame,
    // 101 packets are expected.
    MakeRecording(rec, {"--repeat", "3", "--bad-magic", "100", DataFile(kH264)});
    RunResult r = ConvertOne(rec);
    EXPECT_EQ(r.exitCode, 1);
    // The starting line shows bare file names, but the format error shows the recording's path as
    // it was given.
    EXPECT_EQ(r.out, "状态: 正在转换[bad.h264] -> [bad.mp4]\n状态: 检测到 [" + rec + "] 格式不正确, 无法转换\n");
    EXPECT_EQ(ProbePackets(dir / "bad.mp4", "v").size(), 101u);
    EXPECT_EQ(DecodeErrors(dir / "bad.mp4"), "");

    // A record that declares too much, and one that declares nothing with more records behind it.
    for (const char* fault : {"--over-length", "--zero-length"}) {
        MakeRecording(rec, {fault, "10", DataFile(kH264)});
        r = ConvertOne(rec);
        EXPECT_EQ(r.exitCode, 1) << fault;
        EXPECT_NE(r.out.find("格式不正确"), std::string::npos) << fault;
        // Records 0 to 9 are good, which makes 10 frames and the repeated first one. The count
        // also shows that the 101-packet MP4 of the earlier run was replaced, although this
        // conversion fails too.
        EXPECT_EQ(ProbePackets(dir / "bad.mp4", "v").size(), 11u) << fault;
        EXPECT_EQ(DecodeErrors(dir / "bad.mp4"), "") << fault;
    }
}

TEST_F(VideoE2E, EndsOfTheRecordingThatAreNotErrors)
{
    struct Case {
        const char* name;
        std::vector<std::string> args;
        // Video packets expected. In the first case 11 records are written and the last is empty,
        // so 10 frames and the repeated key frame give 11.
        size_t packets;
    } cases[] = {
        {"length 0 as the last record", {"--frames", "11", "--zero-length", "10"}, 11},
        {"last payload cut short", {"--cut", "100"}, kStreamFrames + 1},
        {"unknown types between", {"--junk-every", "3:5", "--junk-every", "7:-112"}, kStreamFrames + 1},
    };
    for (const Case& c : cases) {
        const std::string rec = dir / "end.h264";
        std::vector<std::string> args = c.args;
        args.push_back(DataFile(kH264));
        MakeRecording(rec, args);
        RunResult r = ConvertOne(rec);
        EXPECT_EQ(r.exitCode, 0) << c.name << r.err;
        EXPECT_NE(r.out.find("转换完成"), std::string::npos) << c.name;
        auto packets = ProbePackets(dir / "end.mp4", "v");
        EXPECT_EQ(packets.size(), c.packets) << c.name;
        // Only this case still holds every frame intact, so only here can the pictures be compared
        // with the source. The text must match the case's name exactly, or the comparison is
        // silently skipped.
        if (std::string(c.name) == "unknown types between") {
            EXPECT_EQ(FrameHashes(dir / "end.mp4"), ExpectedHashes(kH264));
        }
    }
}

TEST_F(VideoE2E, PayloadCutShortKeepsItsDeclaredSize)
{
    const std::string rec = dir / "cut.h264";
    MakeRecording(rec, {"--cut", "20", DataFile(kH264)});
    const std::string bytes = ReadFile(rec);
    // Walks from header to header by the declared lengths and leaves the final header in last. The
    // final payload is 20 bytes shorter than declared, so the last step goes past the end of the
    // file and stops the loop.
    AvHead last;
    for (size_t at = 0; at + AVHEAD_SIZE <= bytes.size(); at += AVHEAD_SIZE + last.length())
        std::memcpy(last.bytes, bytes.data() + at, AVHEAD_SIZE);
    ASSERT_EQ(ConvertOne(rec).exitCode, 0);
    auto packets = ProbePackets(dir / "cut.mp4", "v");
    ASSERT_EQ(packets.size(), static_cast<size_t>(kStreamFrames + 1));
    // 4-byte start codes become 4-byte lengths, so sizes carry over; the missing bytes are zeros.
    EXPECT_EQ(packets.back().size, static_cast<int64_t>(last.length()));
}

TEST_F(VideoE2E, TailShorterThanAHeaderEndsQuietlyOrAsAFormatError)
{
    const std::string base = dir / "base.h264";
    MakeRecording(base, {"--frames", "5", DataFile(kH264)});
    const std::string bytes = ReadFile(base);
    struct Case {
        std::vector<uint8_t> tail;
        // Whether the run must report a format error. Header bytes the file lacks read as zero, so
        // a tail cut before its length field counts as length 0 and ends the recording quietly.
        bool formatError;
    } cases[] = {
        // The magic and a length that reads as 0: the payload read ends the recording.
        {{0x55, 0xAA, 0x15, 0xA8, 0x01, 0, 0, 0, 0, 0}, false},
        // The magic and length bytes 10 00 00 00: no payload follows.
        {{0x55, 0xAA, 0x15, 0xA8, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x10, 0, 0, 0}, false},
        // Length bytes 01 00 20 and a missing fourth read as 0x00200001, over the limit.
        {{0x55, 0xAA, 0x15, 0xA8, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x00, 0x20}, true},
        {{0x12, 0x34}, true},
    };
    for (const Case& c : cases) {
        const std::string rec = dir / "tail.h264";
        RecordingBuilder b;
        b.Raw(std::vector<uint8_t>(bytes.begin(), bytes.end())).Raw(c.tail).Write(rec);
        RunResult r = ConvertOne(rec);
        EXPECT_EQ(r.out.find("格式不正确") != std::string::npos, c.formatError) << r.out;
        // Either way the five whole records survive: 5 frames and the repeated key frame.
        EXPECT_EQ(ProbePackets(dir / "tail.mp4", "v").size(), 6u);
    }
}

TEST_F(VideoE2E, H265RecordingCarriesH264TypedFramesToo)
{
    const std::string rec = dir / "mixed.h264";
    // Relabels records 5 and 6 as type 1, an H.264 type, inside an H.265 recording. The full
    // packet count below shows that they are carried over and not dropped.
    MakeRecording(rec, {"--set-type", "5:1", "--set-type", "6:1", DataFile(kH265)});
    ASSERT_EQ(ConvertOne(rec).exitCode, 0);
    auto packets = ProbePackets(dir / "mixed.mp4", "v");
    EXPECT_EQ(packets.size(), static_cast<size_t>(kStreamFrames + 1));
}

// H.265 frames reach the MP4 behind their lengths, after an hvcC record built from the first key
// frame: whatever the layout of the recording's frames, the MP4 decodes into the stream's pictures,
// each in its recorded slot. (B-frames, which recorders do not send, are timed in decoding order, so
// a decoder reorders them over times that do not rise; their bytes are checked in hevc_record_test.)
TEST_F(VideoE2E, H265ConversionsDecodeIntoTheStreamsPictures)
{
    const char* const slices = "testsrc-h265-320x240-slices-aud.265";
    MakeRecording(dir / "slices.h264", {"--keep-start-codes", "--audio", "adpcm", DataFile(slices)});
    MakeRecording(dir / "plain.h264", {"--audio", "alaw", DataFile(kH265)});
    MakeRecording(dir / "encoded.h264", {"--keep-start-codes", DataFile(kH265)});
    MakeRecording(dir / "twice.h264", {"--repeat", "2", DataFile(kH265)});
    // Each picture once, without the repeated key frame that ExpectedHashes includes. Only the
    // first recording of a join repeats its key frame, so the second part is appended from this
    // list.
    const std::vector<std::string> raw = FrameHashes(DataFile(kH265));
    std::vector<std::string> joined = ExpectedHashes(kH265);
    joined.insert(joined.end(), raw.begin(), raw.end());
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::vector<std::string> pictures;
    } cases[] = {
        {"slices, delimiters and sound", {"-o", dir / "out.mp4", dir / "slices.h264"}, ExpectedHashes(slices)},
        {"a join of two layouts", {"--join", dir / "out.mp4", dir / "encoded.h264", dir / "plain.h264"}, joined},
        // A clip plays its first key frame once.
        {"a clip from the second pass's key frame", {"--from", "1.92", "-o", dir / "out.mp4", dir / "twice.h264"}, raw},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv = {Convert()};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const RunResult r = RunProgram(argv);
        ASSERT_EQ(r.exitCode, 0) << c.name << r.err;
        const std::string mp4 = dir / "out.mp4";
        EXPECT_EQ(DecodeErrors(mp4), "") << c.name;
        EXPECT_EQ(FrameHashes(mp4), c.pictures) << c.name;
        const std::vector<uint8_t> record = VideoExtradata(mp4);
        // An hvcC record begins with its version, 1. Parameter sets stored behind start codes
        // would begin with 0 instead.
        EXPECT_TRUE(!record.empty() && record[0] == 1) << c.name;
        const std::vector<ProbedPacket> packets = ProbePackets(mp4, "v");
        ASSERT_EQ(packets.size(), c.pictures.size()) << c.name;
        for (size_t i = 0; i < packets.size(); ++i) {
            // Slots are evenly spaced through the whole file, so the second part of the join
            // continues the count without a gap and the clip starts again at 0.
            EXPECT_EQ(packets[i].pts, static_cast<int64_t>(i) * 40000) << c.name << ", packet " << i;
            EXPECT_EQ(packets[i].dts, packets[i].pts) << c.name << ", packet " << i;
        }
        EXPECT_TRUE(packets.front().key) << c.name;
    }
}

TEST_F(VideoE2E, OnlyTheFirstFrameRateCountsAndZeroMeansTwentyFive)
{
    const std::string rec = dir / "rate.h264";
    MakeRecording(rec, {"--fps", "0", "--frames", "4", DataFile(kH264)});
    RunResult r = ConvertOne(rec);
    ASSERT_EQ(r.exitCode, 0);
    // The diagnostic shows the rate as recorded, 0, while the timings use 25: packet 4 starts at 4
    // * 40000 = 160000.
    EXPECT_NE(r.err.find("framerate = 0"), std::string::npos) << r.err;
    auto packets = ProbePackets(dir / "rate.mp4", "v");
    ASSERT_EQ(packets.size(), 5u);
    EXPECT_EQ(packets[4].pts, 160000);
    EXPECT_EQ(packets[4].duration, 40000);

    // A negative rate falls back to 25 in the same way as zero.
    MakeRecording(rec, {"--fps", "-1", "--frames", "4", DataFile(kH264)});
    ASSERT_EQ(ConvertOne(rec).exitCode, 0);
    EXPECT_EQ(ProbePackets(dir / "rate.mp4", "v")[4].pts, 160000);
}

TEST_F(VideoE2E, OutputNamesThatLookLikeUrlsStayLocalFiles)
{
    const std::string base = dir / "base.h264";
    MakeRecording(base, {"--frames", "3", DataFile(kH264)});
    const std::string bytes = ReadFile(base);
    const std::vector<std::string> names = {"rtmp:x",  "concat:a|b", "pipe:1",   "file:f",   "http:h",   "subfile,,0,10,:q",
                                            "-dash",   "with space", "quo\"te'", "per%dcent", "录像 一"};
    for (const std::string& name : names) {
        // A new folder for each name, so the listing below can hold nothing left by another name.
        const TempDir work;
        RecordingBuilder b;
        b.Raw(std::vector<uint8_t>(bytes.begin(), bytes.end())).Write(work / (name + ".h264"));
        // The bare name is given relative to the working folder, because an absolute path would
        // begin with a slash and hide prefixes such as "rtmp:". The "--" keeps "-dash.h264" from
        // being read as an option.
        RunResult r = RunProgram({Convert(), "--", name + ".h264"}, work.path());
        EXPECT_EQ(r.exitCode, 0) << name << r.err;
        EXPECT_EQ(ProbePackets(work / (name + ".mp4"), "v").size(), 4u) << name;
        // That file and nothing else: no other protocol or pattern wrote anything.
        std::set<std::string> entries;
        for (const auto& e : std::filesystem::directory_iterator(work.path())) entries.insert(e.path().filename().string());
        EXPECT_EQ(entries, (std::set<std::string>{name + ".h264", name + ".mp4"})) << name;
        // The recording must come through byte for byte, which also rules out output written over
        // the input.
        EXPECT_EQ(ReadFile(work / (name + ".h264")), bytes) << name;
    }
}

}  // namespace
}  // namespace kestrel::test

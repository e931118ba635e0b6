// Going on after damage, clips, and the index in front: conversions of recordings made for them,
// read back with ffprobe and ffmpeg.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "cli/problem_text.h"
#include "convert/conversion.h"
#include "tests/e2e/e2e_util.h"
#include "tests/support/capture_host.h"

namespace kestrel::test {
namespace {

// The md5 of every video packet's data, in file order.
std::vector<std::string> PacketHashes(const std::string& mp4)
{
    RunResult r = RunProgram({"ffprobe", "-v", "error", "-select_streams", "v", "-show_data_hash", "MD5", "-show_entries",
                              "packet=data_hash", "-of", "csv=p=0", mp4});
    std::vector<std::string> hashes;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) hashes.push_back(line);
    return hashes;
}

// Offsets of every record and of the video records by frame, from kestrel-mkrec's index.
void ReadIndex(const std::string& index, std::vector<uint64_t>& records, std::vector<uint64_t>& frames)
{
    std::istringstream in(ReadFile(index));
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream f(line);
        uint64_t record = 0, offset = 0;
        int type = 0;
        f >> record >> offset >> type;
        records.push_back(offset);
        if (type == 0 || type == 1) frames.push_back(offset);
    }
}

// The offset of the record that follows the one at offset.
uint64_t NextRecord(const std::vector<uint64_t>& records, uint64_t offset)
{
    return *std::upper_bound(records.begin(), records.end(), offset);
}

ConversionOutcome ConvertWith(const std::string& in, const std::string& out, bool salvage, bool faststart = false,
                              double clipFrom = -1, double clipTo = -1)
{
    ConversionRequest request;
    request.clip = clipFrom >= 0;
    request.clipFrom = clipFrom;
    request.clipTo = clipTo;
    request.inputPath = in;
    request.outputPath = out;
    request.inName = "cam.h264";
    request.outName = "cam.mp4";
    request.salvage = salvage;
    request.faststart = faststart;
    CaptureHost host;
    return Conversion(std::move(request), host).Run();
}

class Salvage : public ::testing::Test {
protected:
    void SetUp() override
    {
        // 144 frames, key frames every 24, with sound between them.
        MakeRecording(dir / "whole.h264", {"--repeat", "3", "--audio", "alaw", "--index", dir / "whole.index", DataFile(kH264)});
        ReadIndex(dir / "whole.index", records, offsets);
        ASSERT_EQ(offsets.size(), 144u);
        ASSERT_EQ(ConvertWith(dir / "whole.h264", dir / "whole.mp4", false).result, ConversionResult::Converted);
        whole = PacketHashes(dir / "whole.mp4");
        ASSERT_EQ(whole.size(), 145u);  // the first frame twice
    }
    // The packet of frame k in the whole conversion.
    const std::string& Frame(size_t k) const { return whole[k + 1]; }

    TempDir dir;
    std::vector<uint64_t> records;
    std::vector<uint64_t> offsets;  // of each frame's record
    std::vector<std::string> whole;
};

TEST_F(Salvage, GoesOnAfterEachDamagedStretchFromTheNextKeyFrame)
{
    std::string bytes = ReadFile(dir / "whole.h264");
    // Random bytes over frame 10's header and the start of its payload.
    for (size_t i = 0; i < 48; ++i) bytes[offsets[10] + i] = static_cast<char>((i * 97 + 13) & 0xFF);
    // 100 bytes cut out of frame 60's payload: its length now runs into frame 61's header.
    const uint64_t cutAt = offsets[60] + 32 + 200;
    bytes.erase(cutAt, 100);
    std::ofstream(dir / "damaged.h264", std::ios::binary) << bytes;

    // As before without salvaging: the MP4 ends at the first damage.
    ConversionOutcome plain = ConvertWith(dir / "damaged.h264", dir / "plain.mp4", false);
    EXPECT_EQ(plain.result, ConversionResult::FormatError);
    EXPECT_EQ(plain.malformedOffset, offsets[10]);
    EXPECT_EQ(PacketHashes(dir / "plain.mp4").size(), 11u);

    ConversionOutcome o = ConvertWith(dir / "damaged.h264", dir / "saved.mp4", true);
    EXPECT_EQ(o.result, ConversionResult::Converted);
    ASSERT_EQ(o.damaged.size(), 2u);
    EXPECT_EQ(o.damaged[0].offset, offsets[10]);
    EXPECT_NEAR(o.damaged[0].recordedSeconds, 10 / 25.0, 1e-9);
    EXPECT_EQ(o.damaged[0].framesSkipped, 13);  // frames 11 to 23
    // Frame 60 reads 100 bytes of the record after it as its own: the next header is read 100 bytes
    // into that record (at its old offset), and whole records start again with the one after it.
    const uint64_t eaten = NextRecord(records, offsets[60]);
    EXPECT_EQ(o.damaged[1].offset, eaten);
    EXPECT_EQ(o.damaged[1].offset + o.damaged[1].length, NextRecord(records, eaten) - 100);
    EXPECT_EQ(o.damaged[1].framesSkipped, eaten == offsets[61] ? 10 : 11);  // up to frame 71

    // Every frame from each next key frame on is there byte for byte, at the time it was recorded:
    // frame k plays in slot k + 1 (the first key frame is there twice), the frames left out up to a
    // key frame keep their slots, and only a frame lost inside a damaged stretch cannot be counted.
    const int64_t lostIn61 = eaten == offsets[61] ? 1 : 0;
    std::vector<std::string> expected = {Frame(0)};
    std::vector<int64_t> slots = {0};
    const auto add = [&](size_t k, int64_t lostBefore) {
        expected.push_back(Frame(k));
        slots.push_back(static_cast<int64_t>(k) + 1 - lostBefore);
    };
    for (size_t k = 0; k < 10; ++k) add(k, 0);
    for (size_t k = 24; k < 61; ++k) add(k, 1);
    const size_t damagedFrame = expected.size() - 1;
    expected[damagedFrame] = "frame 60, damaged";
    for (size_t k = 72; k < 144; ++k) add(k, 1 + lostIn61);
    std::vector<std::string> got = PacketHashes(dir / "saved.mp4");
    ASSERT_EQ(got.size(), expected.size());
    got[damagedFrame] = expected[damagedFrame];
    EXPECT_EQ(got, expected);
    auto packets = ProbePackets(dir / "saved.mp4", "v");
    ASSERT_EQ(packets.size(), slots.size());
    for (size_t i = 0; i < packets.size(); ++i) EXPECT_EQ(packets[i].pts, slots[i] * 40000) << i;
    EXPECT_TRUE(packets[damagedFrame + 1].key);
}

TEST_F(Salvage, DamageToTheEndOfTheFileKeepsWhatCameBefore)
{
    std::string bytes = ReadFile(dir / "whole.h264");
    for (size_t i = offsets[100]; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 31);
    std::ofstream(dir / "tail.h264", std::ios::binary) << bytes;
    ConversionOutcome o = ConvertWith(dir / "tail.h264", dir / "tail.mp4", true);
    EXPECT_EQ(o.result, ConversionResult::Converted);
    ASSERT_EQ(o.damaged.size(), 1u);
    EXPECT_EQ(o.damaged[0].offset, offsets[100]);
    EXPECT_EQ(o.damaged[0].offset + o.damaged[0].length, bytes.size());
    EXPECT_EQ(PacketHashes(dir / "tail.mp4").size(), 101u);
    EXPECT_EQ(DecodeErrors(dir / "tail.mp4"), "");
}

TEST_F(Salvage, AClipIsTheSpanFromTheKeyFrameBeforeItsStart)
{
    struct Case {
        double from, to;
        size_t first, last;  // frames of the whole recording the clip holds, last excluded
    } cases[] = {
        {1.5, 4.0, 24, 100},   // from frame 37.5 back to the key frame at 24
        {0, 0.5, 0, 13},       // 12.5 frames: the last before 0.5 s is frame 12
        {4.7, -1, 96, 144},    // to the end
    };
    for (const Case& c : cases) {
        const std::string mp4 = dir / "clip.mp4";
        ConversionOutcome o = ConvertWith(dir / "whole.h264", mp4, false, false, c.from, c.to);
        ASSERT_EQ(o.result, ConversionResult::Converted) << c.from << " " << cli::ProblemText(o.problem);
        std::vector<std::string> expected;
        for (size_t k = c.first; k < c.last; ++k) expected.push_back(Frame(k));
        EXPECT_EQ(PacketHashes(mp4), expected) << c.from;  // no first frame twice
        auto packets = ProbePackets(mp4, "v");
        ASSERT_FALSE(packets.empty());
        EXPECT_TRUE(packets[0].key) << c.from;
        for (size_t i = 0; i < packets.size(); ++i) EXPECT_EQ(packets[i].pts, static_cast<int64_t>(i) * 40000) << i;
        // The sound covers the same span, within one frame of 1024 samples.
        const double end = c.to < 0 ? 144 / 25.0 : c.to;
        const double samples = (end - static_cast<double>(c.first) / 25) * 8000;
        EXPECT_NEAR(static_cast<double>(DecodeAudio(mp4).size()), samples, 1024) << c.from;
        EXPECT_EQ(FrameHashes(mp4).size(), c.last - c.first) << c.from;
    }
    // A start after the end says how long the recording is.
    ConversionOutcome late = ConvertWith(dir / "whole.h264", dir / "late.mp4", false, false, 10, -1);
    EXPECT_EQ(late.result, ConversionResult::Refused);
    EXPECT_EQ(late.problem.message, Message::ClipStartsAfterEnd);
    EXPECT_NE(cli::ProblemText(late.problem).find("0:00:05.760"), std::string::npos) << cli::ProblemText(late.problem);
    EXPECT_FALSE(FileExists(dir / "late.mp4"));
}

// The recording at in with the parameter sets (NAL types 32 to 34) taken out of every H.265 key
// frame but the first, as an encoder that writes them once does.
void StripLaterParameterSets(const std::string& in, const std::string& out)
{
    const std::string bytes = ReadFile(in);
    std::string result;
    bool first = true;
    for (size_t pos = 0; pos + AVHEAD_SIZE <= bytes.size();) {
        AvHead head;
        std::memcpy(head.bytes, bytes.data() + pos, AVHEAD_SIZE);
        std::string payload = bytes.substr(pos + AVHEAD_SIZE, head.length());
        pos += AVHEAD_SIZE + head.length();
        if (head.type() == FRAME_H265_I && !first) {
            std::string kept;
            // Start codes are four bytes here (kestrel-mkrec writes them so).
            for (size_t at = 0; at < payload.size();) {
                size_t next = payload.find(std::string("\0\0\0\1", 4), at + 4);
                if (next == std::string::npos) next = payload.size();
                const int type = (static_cast<uint8_t>(payload[at + 4]) >> 1) & 0x3F;
                if (type < 32 || type > 34) kept += payload.substr(at, next - at);
                at = next;
            }
            payload = kept;
            head.SetLength(static_cast<uint32_t>(payload.size()));
        }
        if (head.type() == FRAME_H265_I) first = false;
        result.append(reinterpret_cast<const char*>(head.bytes), AVHEAD_SIZE);
        result += payload;
    }
    std::ofstream(out, std::ios::binary) << result;
}

TEST(Clip, AStartWithoutItsOwnParameterSetsTakesTheFirstKeyFrames)
{
    TempDir dir;
    MakeRecording(dir / "full.h264", {"--repeat", "2", "--audio", "alaw", "--index", dir / "full.index", DataFile(kH265)});
    StripLaterParameterSets(dir / "full.h264", dir / "once.h264");
    std::vector<uint64_t> records;
    std::vector<uint64_t> frames;
    ReadIndex(dir / "full.index", records, frames);  // type 0/1 only: the H.265 frames are not in it
    ASSERT_EQ(ConvertWith(dir / "once.h264", dir / "whole.mp4", false).result, ConversionResult::Converted);
    const std::vector<std::string> whole = FrameHashes(dir / "whole.mp4");
    ASSERT_EQ(whole.size(), 2u * kStreamFrames + 1);

    // From the second pass's first key frame on: the clip decodes into the whole conversion's pictures.
    const double from = static_cast<double>(kStreamFrames) / 25;
    const ConversionOutcome o = ConvertWith(dir / "once.h264", dir / "clip.mp4", false, false, from, -1);
    ASSERT_EQ(o.result, ConversionResult::Converted) << cli::ProblemText(o.problem);
    EXPECT_EQ(DecodeErrors(dir / "clip.mp4"), "");
    EXPECT_FALSE(VideoExtradata(dir / "clip.mp4").empty());
    const std::vector<std::string> clip = FrameHashes(dir / "clip.mp4");
    EXPECT_EQ(clip, std::vector<std::string>(whole.begin() + 1 + kStreamFrames, whole.end()));

    // A key frame that does not decode at all is refused, as a first record would be.
    std::string bytes = ReadFile(dir / "once.h264");
    const std::string keyHeader("\x55\xAA\x15\xA8\x10", 5);
    size_t broken = 0;
    for (size_t at = bytes.find(keyHeader, 1); at != std::string::npos; at = bytes.find(keyHeader, at + 1), ++broken) {
        AvHead head;
        std::memcpy(head.bytes, bytes.data() + at, AVHEAD_SIZE);
        for (size_t i = 4; i < head.length(); ++i) bytes[at + AVHEAD_SIZE + i] = '\xFF';
    }
    ASSERT_EQ(broken, 3u);
    std::ofstream(dir / "broken.h264", std::ios::binary) << bytes;
    const ConversionOutcome refused = ConvertWith(dir / "broken.h264", dir / "broken.mp4", false, false, from, -1);
    EXPECT_EQ(refused.result, ConversionResult::Refused);
    EXPECT_EQ(refused.problem.message, Message::ClipKeyFrameUndecodable) << cli::ProblemText(refused.problem);
    EXPECT_FALSE(FileExists(dir / "broken.mp4"));
}

TEST(Join, RecordingsFollowOneAnotherInOneMp4)
{
    TempDir dir;
    // Three parts of one day: 48, 24 and 48 frames, each with its sound.
    MakeRecording(dir / "a.h264", {"--audio", "alaw", DataFile(kH264)});
    MakeRecording(dir / "b.h264", {"--audio", "alaw", "--frames", "24", DataFile(kH264)});
    MakeRecording(dir / "c.h264", {"--audio", "adpcm", DataFile(kH264)});
    MakeRecording(dir / "other.h264", {"--audio", "alaw", DataFile(kH265)});
    std::vector<std::string> expected;
    for (const char* part : {"a", "b", "c"}) {
        const std::string mp4 = dir / (std::string(part) + ".mp4");
        ASSERT_EQ(ConvertWith(dir / (std::string(part) + ".h264"), mp4, false).result, ConversionResult::Converted);
        std::vector<std::string> h = PacketHashes(mp4);
        expected.insert(expected.end(), h.begin() + (expected.empty() ? 0 : 1), h.end());  // only the first frame twice
    }
    ConversionRequest request;
    request.inputPath = dir / "a.h264";
    request.joined = {dir / "b.h264", dir / "c.h264"};
    request.outputPath = dir / "day.mp4";
    CaptureHost host;
    ConversionOutcome o = Conversion(request, host).Run();
    ASSERT_EQ(o.result, ConversionResult::Converted) << cli::ProblemText(o.problem);
    EXPECT_EQ(PacketHashes(dir / "day.mp4"), expected);
    auto video = ProbePackets(dir / "day.mp4", "v");
    for (size_t i = 0; i < video.size(); ++i) EXPECT_EQ(video[i].pts, static_cast<int64_t>(i) * 40000) << i;
    auto audio = ProbePackets(dir / "day.mp4", "a");
    // One sound across the parts: the edit list starts it after the encoder's one priming frame.
    for (size_t i = 0; i < audio.size(); ++i) EXPECT_EQ(audio[i].pts, static_cast<int64_t>(i) * 1024 - 1024) << i;
    // The sound runs on as well: 120 frames at 25 fps, within a frame of 1024 samples.
    EXPECT_NEAR(static_cast<double>(DecodeAudio(dir / "day.mp4").size()), 120 / 25.0 * 8000, 1024);
    EXPECT_EQ(DecodeErrors(dir / "day.mp4"), "");

    request.joined = {dir / "b.h264", dir / "other.h264"};
    request.outputPath = dir / "mixed.mp4";
    o = Conversion(request, host).Run();
    EXPECT_EQ(o.result, ConversionResult::Refused);
    EXPECT_EQ(cli::ProblemText(o.problem), "cannot join other.h264: H.265 where a.h264 is H.264");
    EXPECT_FALSE(FileExists(dir / "mixed.mp4"));
}

TEST(Join, DamageIsReportedAgainstTheInputThatHoldsIt)
{
    TempDir dir;
    MakeRecording(dir / "a.h264", {"--audio", "alaw", DataFile(kH264)});
    MakeRecording(dir / "bad.h264", {"--audio", "alaw", "--index", dir / "bad.index", DataFile(kH264)});
    MakeRecording(dir / "b.h264", {"--audio", "alaw", DataFile(kH264)});
    std::vector<uint64_t> records;
    std::vector<uint64_t> frames;
    ReadIndex(dir / "bad.index", records, frames);
    // bad.h264's frame 30 gets a wrong magic: its record number and offset within bad.h264.
    const size_t record = std::find(records.begin(), records.end(), frames[30]) - records.begin();
    MakeRecording(dir / "bad.h264", {"--audio", "alaw", "--bad-magic", std::to_string(record), DataFile(kH264)});

    ConversionRequest request;
    request.inputPath = dir / "a.h264";
    request.joined = {dir / "bad.h264", dir / "b.h264"};
    request.outputPath = dir / "j.mp4";
    CaptureHost host;
    const ConversionOutcome o = Conversion(request, host).Run();
    EXPECT_EQ(o.result, ConversionResult::FormatError);
    EXPECT_EQ(o.malformedInput, 1u);
    EXPECT_EQ(o.malformedRecord, static_cast<int64_t>(record) + 1);
    EXPECT_EQ(o.malformedOffset, frames[30]);
    EXPECT_NEAR(o.malformedSeconds, 30 / 25.0, 1e-9);
    // The MP4 holds a.h264, bad.h264 up to the damage and b.h264: 1 + 48 + 30 + 48 frames.
    EXPECT_EQ(ProbePackets(dir / "j.mp4", "v").size(), 127u);
    EXPECT_EQ(o.videoPackets, 127);
    EXPECT_EQ(DecodeErrors(dir / "j.mp4"), "");
}

TEST_F(Salvage, ARecordWithoutPayloadIsDamage)
{
    // Frame 30 declares no payload: a plain conversion ends there as at a malformed record, a
    // salvaging one goes on.
    const auto zero = std::find(records.begin(), records.end(), offsets[30]) - records.begin();
    MakeRecording(dir / "zero.h264", {"--repeat", "3", "--audio", "alaw", "--zero-length", std::to_string(zero), DataFile(kH264)});
    ConversionOutcome plain = ConvertWith(dir / "zero.h264", dir / "plain.mp4", false);
    EXPECT_EQ(plain.result, ConversionResult::FormatError);
    EXPECT_EQ(plain.malformedOffset, offsets[30]);
    EXPECT_EQ(plain.videoPackets, 31);  // frames 0 to 29, the first twice
    EXPECT_EQ(ProbePackets(dir / "plain.mp4", "v").size(), 31u);
    EXPECT_TRUE(plain.damaged.empty());

    ConversionOutcome o = ConvertWith(dir / "zero.h264", dir / "saved.mp4", true);
    EXPECT_EQ(o.result, ConversionResult::Converted);
    ASSERT_EQ(o.damaged.size(), 1u);
    EXPECT_EQ(o.damaged[0].offset, offsets[30]);
    EXPECT_EQ(o.damaged[0].length, 32u);
    EXPECT_EQ(o.damaged[0].framesSkipped, 17);  // frames 31 to 47, up to the key frame at 48
    const std::vector<std::string> got = PacketHashes(dir / "saved.mp4");
    ASSERT_EQ(got.size(), 31u + 96u);
    EXPECT_EQ(got.back(), Frame(143));
    EXPECT_EQ(DecodeErrors(dir / "saved.mp4"), "");
}

TEST_F(Salvage, TheCommandLineSalvagesCutsJoinsAndReports)
{
    std::string bytes = ReadFile(dir / "whole.h264");
    for (size_t i = 0; i < 40; ++i) bytes[offsets[30] + i] = static_cast<char>(0xEE);
    std::ofstream(dir / "cam.h264", std::ios::binary) << bytes;
    const std::string cam = dir / "cam.h264";

    // Salvaged: converted, the stretch in JSON, exit status 3 for "something was skipped".
    RunResult r = RunProgram({Convert(), "--json", "--salvage", cam});
    EXPECT_EQ(r.exitCode, 3) << r.err;
    EXPECT_NE(r.out.find("\"outcome\":\"converted\""), std::string::npos) << r.out;
    const std::string damaged = "\"damaged\":[{\"offset\":" + std::to_string(offsets[30]) + ",\"length\":";
    const size_t at = r.out.find(damaged);
    ASSERT_NE(at, std::string::npos) << r.out;
    const uint64_t length = std::stoull(r.out.substr(at + damaged.size()));
    EXPECT_EQ(offsets[30] + length, NextRecord(records, offsets[30]));  // the next record is whole
    EXPECT_NE(r.out.find("\"frames_skipped\":17}"), std::string::npos) << r.out;  // 31 to 47
    EXPECT_EQ(PacketHashes(dir / "cam.mp4").size(), 1u + 30 + 96);
    // Without it, as before: the MP4 ends at the damage, exit status 1.
    EXPECT_EQ(RunProgram({Convert(), "-q", cam}).exitCode, 1);

    // --info --salvage lists the stretch and writes nothing.
    std::filesystem::remove(dir / "cam.mp4");
    r = RunProgram({Convert(), "--info", "--salvage", cam});
    EXPECT_NE(r.out.find("damage:   " + std::to_string(length) + " bytes at byte " + std::to_string(offsets[30])),
              std::string::npos) << r.out;
    EXPECT_FALSE(FileExists(dir / "cam.mp4"));

    // A clip is named for its span, its start's milliseconds too; a start past the end gives the
    // recording's length.
    r = RunProgram({Convert(), "-q", "--from", "0:01.5", "--duration", "2.5", dir / "whole.h264"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(PacketHashes(dir / "whole_000001.500-000004.mp4").size(), 76u);  // frames 24 to 99
    r = RunProgram({Convert(), "-q", "--from", "1:00", dir / "whole.h264"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("(it is 0:00:05.760 long)"), std::string::npos) << r.err;
    EXPECT_EQ(RunProgram({Convert(), "--from", "1:60", dir / "whole.h264"}).exitCode, 2);

    // Joined in the order given; H.264 with H.265 refused by name.
    MakeRecording(dir / "h265.h264", {DataFile(kH265)});
    r = RunProgram({Convert(), "-q", "--faststart", "--join", dir / "two.mp4", dir / "whole.h264", cam});
    EXPECT_EQ(r.exitCode, 1) << r.err;  // the second ends at its damage: malformed
    EXPECT_EQ(PacketHashes(dir / "two.mp4").size(), 145u + 30);
    r = RunProgram({Convert(), "-q", "--join", dir / "mixed.mp4", dir / "whole.h264", dir / "h265.h264"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("cannot join h265.h264: H.265 where whole.h264 is H.264"), std::string::npos) << r.err;
    EXPECT_FALSE(FileExists(dir / "mixed.mp4"));
}

// The top-level boxes of an MP4, in file order.
std::vector<std::string> TopLevelBoxes(const std::string& file)
{
    const std::string bytes = ReadFile(file);
    std::vector<std::string> boxes;
    for (size_t at = 0; at + 8 <= bytes.size();) {
        uint64_t size = 0;
        for (int i = 0; i < 4; ++i) size = size << 8 | static_cast<uint8_t>(bytes[at + i]);
        boxes.push_back(bytes.substr(at + 4, 4));
        if (size == 1 && at + 16 <= bytes.size()) {
            size = 0;
            for (int i = 8; i < 16; ++i) size = size << 8 | static_cast<uint8_t>(bytes[at + i]);
        }
        if (size < 8) break;
        at += size;
    }
    return boxes;
}

TEST(Faststart, TheIndexStandsBeforeTheMediaAndTheFileDecodesTheSame)
{
    TempDir dir;
    MakeRecording(dir / "cam.h264", {"--audio", "adpcm", DataFile(kH264)});
    ASSERT_EQ(ConvertWith(dir / "cam.h264", dir / "plain.mp4", false).result, ConversionResult::Converted);
    ASSERT_EQ(ConvertWith(dir / "cam.h264", dir / "fast.mp4", false, true).result, ConversionResult::Converted);
    auto index = [](const std::vector<std::string>& boxes, const char* name) {
        return std::find(boxes.begin(), boxes.end(), name) - boxes.begin();
    };
    const auto plain = TopLevelBoxes(dir / "plain.mp4");
    const auto fast = TopLevelBoxes(dir / "fast.mp4");
    EXPECT_GT(index(plain, "moov"), index(plain, "mdat"));
    ASSERT_LT(index(fast, "moov"), static_cast<long>(fast.size()));
    EXPECT_LT(index(fast, "moov"), index(fast, "mdat"));
    EXPECT_EQ(FrameHashes(dir / "fast.mp4"), FrameHashes(dir / "plain.mp4"));
    EXPECT_EQ(DecodeAudio(dir / "fast.mp4"), DecodeAudio(dir / "plain.mp4"));
    EXPECT_TRUE(PartFiles(dir.path()).empty());
}

// When the picture of a white frame shows, in seconds: its first decoded frame that is bright.
double FlashTime(const std::string& mp4)
{
    RunResult r = RunProgram({"ffprobe", "-v", "error", "-f", "lavfi", "-i", "movie=" + mp4 + ",signalstats", "-show_entries",
                              "frame=pts_time:frame_tags=lavfi.signalstats.YAVG", "-of", "csv=p=0"});
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) {
        const size_t comma = line.find(',');
        if (comma != std::string::npos && std::stod(line.substr(comma + 1)) > 100) return std::stod(line.substr(0, comma));
    }
    return -1;
}

// When the tone burst is heard, in seconds of the sound as ffmpeg decodes it.
double BurstTime(const std::string& mp4)
{
    const std::vector<int16_t> samples = DecodeAudio(mp4);
    for (size_t i = 0; i < samples.size(); ++i)
        if (std::abs(samples[i]) > 3000) return static_cast<double>(i) / 8000;
    return -1;
}

TEST(SalvageTiming, PictureAndSoundStayTogetherAfterDamage)
{
    TempDir dir;
    // 8 s at 25 fps, a key frame each second, black but for one white frame at 6 s, and silence but
    // for a 1 kHz burst at 6 s.
    ASSERT_EQ(RunProgram({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "color=c=black:s=160x120:r=25:d=8", "-vf",
                          "drawbox=c=white:t=fill:enable=eq(n\\,150)", "-c:v", "libx264", "-g", "25", "-bf", "0",
                          "-pix_fmt", "yuv420p", "-f", "h264", dir / "flash.264"})
                  .exitCode,
              0);
    ASSERT_EQ(RunProgram({"ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                          "aevalsrc=if(between(t\\,6\\,6.1)\\,0.5*sin(2*PI*1000*t)\\,0):s=8000:d=8", "-f", "s16le", "-ac", "1",
                          dir / "burst.pcm"})
                  .exitCode,
              0);
    MakeRecording(dir / "whole.h264", {"--pcm", dir / "burst.pcm", "--index", dir / "whole.index", dir / "flash.264"});
    std::vector<uint64_t> records;
    std::vector<uint64_t> frames;
    ReadIndex(dir / "whole.index", records, frames);
    ASSERT_EQ(frames.size(), 200u);
    // Frame 30's header is damaged: it is lost, and frames 31 to 49 wait for the key frame at 50.
    const auto damaged = std::find(records.begin(), records.end(), frames[30]) - records.begin();
    MakeRecording(dir / "damaged.h264", {"--pcm", dir / "burst.pcm", "--bad-magic", std::to_string(damaged), dir / "flash.264"});

    ASSERT_EQ(ConvertWith(dir / "whole.h264", dir / "whole.mp4", true).result, ConversionResult::Converted);
    const ConversionOutcome o = ConvertWith(dir / "damaged.h264", dir / "damaged.mp4", true);
    ASSERT_EQ(o.result, ConversionResult::Converted);
    ASSERT_EQ(o.damaged.size(), 1u);
    EXPECT_EQ(o.damaged[0].framesSkipped, 19);

    // However the player lines the two tracks up, the flash and the burst are as far apart as in the
    // whole recording: at most the one frame lost inside the damage between them.
    const double whole = FlashTime(dir / "whole.mp4") - BurstTime(dir / "whole.mp4");
    const double after = FlashTime(dir / "damaged.mp4") - BurstTime(dir / "damaged.mp4");
    ASSERT_GT(FlashTime(dir / "damaged.mp4"), 5);
    ASSERT_GT(BurstTime(dir / "damaged.mp4"), 5);
    EXPECT_NEAR(after, whole, 0.040 + 1e-3);
}

}  // namespace
}  // namespace kestrel::test

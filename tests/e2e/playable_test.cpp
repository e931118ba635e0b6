// Recordings laid out as real encoders write them, and ones whose first key frame no decoder can
// show: each converts into an MP4 that decodes into the source's frames, or is refused with no MP4.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>

#include "recording/avhead.h"
#include "tests/e2e/e2e_util.h"
#include "tools/annexb_split.h"

namespace kestrel::test {
namespace {

using mkrec::Codec;

enum class Outcome { Converts, Refused };

struct PlayableCase {
    const char* name;
    const char* stream;
    std::vector<std::string> mkrec;  // kestrel-mkrec's options before the stream
    Outcome outcome;
};

void PrintTo(const PlayableCase& c, std::ostream* os) { *os << c.name; }

const char* const kH264SlicesAud = "testsrc-h264-320x240-slices-aud.264";
const char* const kH265SlicesAud = "testsrc-h265-320x240-slices-aud.265";
const char* const kScalingLists = "testsrc-h264-320x240-scaling-lists.264";

const PlayableCase kCases[] = {
    // SPS and PPS behind 4-byte start codes, SEI and IDR slice behind 3-byte ones.
    {"X264Layout", kH264, {"--keep-start-codes"}, Outcome::Converts},
    {"X264LayoutWithDelimiters", kH264SlicesAud, {"--keep-start-codes"}, Outcome::Converts},
    {"X265LayoutWithDelimiters", kH265SlicesAud, {"--keep-start-codes"}, Outcome::Converts},
    {"X265Layout", kH265, {"--keep-start-codes"}, Outcome::Converts},
    {"H265FourByteStartCodes", kH265SlicesAud, {}, Outcome::Converts},
    // A 145-byte PPS and no SEI: the IDR slice starts at byte 172.
    {"PpsWithScalingLists", kScalingLists, {"--keep-start-codes"}, Outcome::Converts},
    // Nine copies of the PPS push the SEI's start code to byte 109.
    {"SeveralPps", kH264, {"--repeat-pps", "9"}, Outcome::Converts},
    {"H264KeyFrameWithoutParameterSets", kH264, {"--strip-parameter-sets"}, Outcome::Refused},
    {"H265KeyFrameWithoutParameterSets", kH265, {"--strip-parameter-sets"}, Outcome::Refused},
    {"OneByteKeyFrame", kH264, {"--truncate", "0:1"}, Outcome::Refused},
    {"H264FramesLabelledH265", kH264, {"--label-as", "h265"}, Outcome::Refused},
    {"H265FramesLabelledH264", kH265, {"--label-as", "h264"}, Outcome::Refused},
};

Codec CodecOf(const std::string& stream) { return stream.ends_with(".265") ? Codec::H265 : Codec::H264; }

std::vector<int> ParameterSetTypes(Codec codec)
{
    return codec == Codec::H264 ? std::vector<int>{7, 8} : std::vector<int>{32, 33, 34};
}

// Every parameter set of an Annex-B stream, by NAL unit type.
std::map<int, std::set<std::string>> StreamParameterSets(const std::string& stream, Codec codec)
{
    const std::string bytes = ReadFile(DataFile(stream));
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    const std::vector<int> types = ParameterSetTypes(codec);
    std::map<int, std::set<std::string>> sets;
    for (const mkrec::NalUnit& n : mkrec::FindNalUnits(data, bytes.size())) {
        const int type = mkrec::NalType(codec, data + n.offset, n.size);
        if (std::find(types.begin(), types.end(), type) != types.end()) sets[type].insert(bytes.substr(n.offset, n.size));
    }
    return sets;
}

// The NAL units of an avcC or hvcC record by type; empty when the record is cut short.
std::map<int, std::vector<std::string>> ConfigurationParameterSets(const std::vector<uint8_t>& c, Codec codec)
{
    std::map<int, std::vector<std::string>> sets;
    size_t at = 0;
    auto u16 = [&]() {
        const size_t v = at + 2 <= c.size() ? (size_t{c[at]} << 8 | c[at + 1]) : 0;
        at += 2;
        return v;
    };
    auto nal = [&](int type) {
        const size_t size = u16();
        if (at + size > c.size()) return false;
        sets[type].emplace_back(c.begin() + static_cast<long>(at), c.begin() + static_cast<long>(at + size));
        at += size;
        return true;
    };
    if (codec == Codec::H264) {
        if (c.size() < 6 || c[0] != 1) return {};
        const int spsCount = c[5] & 0x1F;
        at = 6;
        for (int i = 0; i < spsCount; ++i)
            if (!nal(7)) return {};
        if (at >= c.size()) return {};
        const int ppsCount = c[at++];
        for (int i = 0; i < ppsCount; ++i)
            if (!nal(8)) return {};
        return sets;
    }
    if (c.size() < 23 || c[0] != 1) return {};
    const int arrays = c[22];
    at = 23;
    for (int a = 0; a < arrays; ++a) {
        if (at >= c.size()) return {};
        const int type = c[at++] & 0x3F;
        const size_t count = u16();
        for (size_t i = 0; i < count; ++i)
            if (!nal(type)) return {};
    }
    return sets;
}

class Playable : public ::testing::TestWithParam<PlayableCase> {
protected:
    TempDir dir;
};

TEST_P(Playable, ConvertsIntoTheSourceFramesOrIsRefused)
{
    const PlayableCase& c = GetParam();
    const Codec codec = CodecOf(c.stream);
    const std::string rec = dir / "cam.h264";
    std::vector<std::string> args = c.mkrec;
    args.push_back(DataFile(c.stream));
    MakeRecording(rec, args);
    const RunResult r = RunProgram({Convert(), rec});
    const std::string mp4 = dir / "cam.mp4";

    if (c.outcome == Outcome::Refused) {
        EXPECT_EQ(r.exitCode, 1) << r.err;
        EXPECT_EQ(r.out, "");  // refused before anything was written: no status text
        EXPECT_NE(r.err.find("the first key frame cannot be decoded"), std::string::npos) << r.err;
        std::set<std::string> entries;
        for (const auto& e : std::filesystem::directory_iterator(dir.path())) entries.insert(e.path().filename().string());
        EXPECT_EQ(entries, std::set<std::string>{"cam.h264"});
        return;
    }

    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("转换完成"), std::string::npos) << r.out;
    EXPECT_EQ(DecodeErrors(mp4), "");
    EXPECT_EQ(FrameHashes(mp4), ExpectedHashes(c.stream));

    // Players that read only the track header need every kind of parameter set in it, each
    // exactly as the stream carries it.
    const auto config = ConfigurationParameterSets(VideoExtradata(mp4), codec);
    const auto source = StreamParameterSets(c.stream, codec);
    for (int type : ParameterSetTypes(codec)) {
        const auto found = config.find(type);
        ASSERT_TRUE(found != config.end() && !found->second.empty()) << "no NAL unit of type " << type;
        for (const std::string& set : found->second)
            EXPECT_TRUE(source.at(type).contains(set)) << "type " << type << " differs from the stream's";
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, Playable, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The fixtures above rely on it: with --keep-start-codes the video payloads are the stream itself.
TEST(PlayableFixtures, KeptStartCodesGiveBackTheStream)
{
    TempDir dir;
    for (const char* stream : {kH264, kH264SlicesAud, kScalingLists, kH265, kH265SlicesAud}) {
        const std::string rec = dir / "kept.h264";
        MakeRecording(rec, {"--keep-start-codes", "--audio", "alaw", DataFile(stream)});
        const std::string bytes = ReadFile(rec);
        std::string video;
        AvHead head;
        for (size_t at = 0; at + AVHEAD_SIZE <= bytes.size(); at += AVHEAD_SIZE + head.length()) {
            std::memcpy(head.bytes, bytes.data() + at, AVHEAD_SIZE);
            if (head.type() != FRAME_G711A) video += bytes.substr(at + AVHEAD_SIZE, head.length());
        }
        EXPECT_EQ(video, ReadFile(DataFile(stream))) << stream;
    }
}

}  // namespace
}  // namespace kestrel::test

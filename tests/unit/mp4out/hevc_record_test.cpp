// H.265 frames handed to the MP4 muxer behind their lengths, after the hvcC record it builds itself,
// must give the very file it writes when it takes the same frames in Annex-B form and rewrites them.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <random>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/packet.h>
}

#include "mp4out/avc_record.h"
#include "mp4out/mp4_output.h"
#include "mp4out/nal_units.h"
#include "tests/e2e/e2e_util.h"
#include "tests/support/capture_host.h"
#include "tests/unit/mp4out/annexb_bytes.h"
#include "tools/annexb_split.h"

namespace kestrel::test {
namespace {


std::vector<mkrec::AccessUnit> AccessUnits(const std::string& stream, mkrec::StartCodes codes)
{
    const std::string bytes = ReadFile(DataFile(stream));
    return mkrec::SplitAccessUnits(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), mkrec::Codec::H265, codes);
}

// The frame as the record loop hands it on to an output that takes length-prefixed frames.
Bytes LengthPrefixed(const Bytes& frame)
{
    std::vector<NalUnit> units;
    FindNalUnits(frame.data(), frame.size(), units);
    if (LengthsFitInPlace(units)) {
        Bytes inPlace = frame;
        WriteLengthsInPlace(inPlace.data(), units);
        return inPlace;
    }
    Bytes out(LengthPrefixedSize(units));
    WriteLengthPrefixed(frame.data(), units, out.data());
    return out;
}

bool HasUnits(const Bytes& frame)
{
    std::vector<NalUnit> units;
    FindNalUnits(frame.data(), frame.size(), units);
    return !units.empty();
}

struct Written {
    std::string file;
    bool lengthPrefixed = false;
};

// The frames through Mp4Output, timed 40 ms apart. With the first frame told at Open, an output
// that takes length-prefixed frames gets them so.
Written WriteMp4(const std::string& path, const Bytes& sets, const std::vector<Bytes>& frames, bool tellFirstFrame)
{
    CaptureHost host;
    Mp4Output out;
    VideoConfig video;
    video.isHevc = true;
    video.extradata = sets.data();
    video.extradataSize = static_cast<int>(sets.size());
    if (tellFirstFrame) {
        video.firstFrame = frames.front().data();
        video.firstFrameSize = static_cast<int>(frames.front().size());
    }
    EXPECT_FALSE(out.Open(path.c_str(), video, host));
    Written w;
    w.lengthPrefixed = out.TakesLengthPrefixed();
    AVPacket* packet = av_packet_alloc();
    for (size_t i = 0; i < frames.size(); ++i) {
        const Bytes bytes = w.lengthPrefixed ? LengthPrefixed(frames[i]) : frames[i];
        EXPECT_EQ(av_new_packet(packet, static_cast<int>(bytes.size())), 0);
        std::copy(bytes.begin(), bytes.end(), packet->data);
        packet->stream_index = out.VideoStreamIndex();
        packet->pts = packet->dts = static_cast<int64_t>(i) * 40000;
        packet->duration = 40000;
        packet->flags = i % 24 == 0 ? AV_PKT_FLAG_KEY : 0;
        EXPECT_GE(out.WritePacket(packet), 0) << i;
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    EXPECT_FALSE(out.Finish());
    w.file = ReadFile(path);
    return w;
}


// Frames as damaged media and other encoders give them, around a real slice of the stream: every
// oddity of start codes that libavformat's rewriting has an answer for.
std::vector<Bytes> OddFrames(const Bytes& slice)
{
    const Bytes aud = {0x46, 0x01, 0x50};
    std::vector<Bytes> frames = {
        Cat({k3, slice}),                       // a three-byte start code
        Cat({k4, aud, k3, slice}),              // an access unit delimiter
        Cat({k4, slice, {0, 0, 0, 0}}),         // trailing zeros
        Cat({k4, k4, slice}),                   // an empty unit
        Cat({k3, k3, slice, k3}),               // and a start code in the last three bytes
        Cat({{0x12, 0x34}, k4, slice}),         // bytes before the first start code
        Cat({{0, 0, 0, 0, 0, 1}, slice}),       // more zeros before a start code
        Cat({k4, slice, {0, 0, 1, 0x02}}),      // a one-byte unit at the end
        Cat({k4, slice, {0, 0, 3, 0, 0, 1}}),   // emulation prevention bytes stay as they are
    };
    // Damaged frames: random bytes with start codes and zero runs planted here and there.
    std::mt19937 rng(20261220);
    for (int i = 0; i < 200; ++i) {
        Bytes frame(static_cast<size_t>(rng() % 600) + 8);
        for (uint8_t& b : frame) b = static_cast<uint8_t>(rng() % 4 == 0 ? 0 : rng());
        for (int k = static_cast<int>(rng() % 6); k > 0; --k) {
            const size_t at = rng() % (frame.size() - 3);
            frame[at] = 0;
            frame[at + 1] = 0;
            frame[at + 2] = rng() % 3 == 0 ? 0 : 1;
        }
        frames.push_back(frame);
    }
    return frames;
}

struct IdentityCase {
    const char* stream;
    mkrec::StartCodes codes;
    bool clip;  // the first frame without its parameter sets, which come as extradata (a clip's start)
    bool odd;   // damaged and odd frames after the stream's own
};

void PrintTo(const IdentityCase& c, std::ostream* os)
{
    *os << c.stream << (c.codes == mkrec::StartCodes::Keep ? " as encoded" : " rewritten") << (c.clip ? ", clip" : "")
        << (c.odd ? ", odd frames" : "");
}

class HevcIdentity : public ::testing::TestWithParam<IdentityCase> {};

TEST_P(HevcIdentity, LengthPrefixedFramesGiveTheSameFile)
{
    const IdentityCase& c = GetParam();
    const std::vector<mkrec::AccessUnit> units = AccessUnits(c.stream, c.codes);
    ASSERT_GT(units.size(), 2u);
    std::vector<Bytes> frames;
    for (const mkrec::AccessUnit& au : units) frames.push_back(au.bytes);
    Bytes sets;
    if (c.clip) {
        sets = HevcParameterSets(frames[0].data(), frames[0].size());
        frames[0] = mkrec::WithoutNalTypes(units[0], {32, 33, 34}).bytes;
        ASSERT_FALSE(sets.empty());
    }
    if (c.odd) {
        // A P frame's last unit: a slice.
        const mkrec::NalPiece& last = units[1].nals.back();
        const Bytes& p = units[1].bytes;
        std::vector<NalUnit> found;
        FindNalUnits(p.data() + last.begin, last.end - last.begin, found);
        ASSERT_EQ(found.size(), 1u);
        const Bytes slice(p.begin() + static_cast<long>(last.begin + found[0].start),
                          p.begin() + static_cast<long>(last.begin + found[0].start + found[0].size));
        for (const Bytes& f : OddFrames(slice))
            // A frame without a unit the record loop leaves out; see the test below.
            if (HasUnits(f)) frames.push_back(f);
    }
    TempDir dir;
    const Written annexB = WriteMp4(dir / "annexb.mp4", sets, frames, false);
    const Written prefixed = WriteMp4(dir / "prefixed.mp4", sets, frames, true);
    EXPECT_FALSE(annexB.lengthPrefixed);
    EXPECT_TRUE(prefixed.lengthPrefixed);
    ASSERT_GT(annexB.file.size(), 1000u);
    EXPECT_TRUE(annexB.file == prefixed.file) << annexB.file.size() << " bytes against " << prefixed.file.size();
    // The record is a whole one: the stream's pictures decode from the MP4.
    if (!c.odd) {
        std::vector<std::string> expected = FrameHashes(DataFile(c.stream));
        EXPECT_EQ(FrameHashes(dir / "prefixed.mp4"), expected);
    }
}

const IdentityCase kIdentityCases[] = {
    {"testsrc-h265-320x240.265", mkrec::StartCodes::Rewrite, false, false},
    {"testsrc-h265-320x240.265", mkrec::StartCodes::Keep, false, false},
    {"testsrc-h265-320x240-bframes.265", mkrec::StartCodes::Keep, false, false},
    {"testsrc-h265-320x240-slices-aud.265", mkrec::StartCodes::Keep, false, false},
    {"testsrc-h265-320x240-slices-aud.265", mkrec::StartCodes::Rewrite, false, false},
    {"testsrc-h265-320x240-bframes.265", mkrec::StartCodes::Keep, true, false},
    {"testsrc-h265-320x240-slices-aud.265", mkrec::StartCodes::Keep, true, false},
    {"testsrc-h265-320x240.265", mkrec::StartCodes::Keep, false, true},
    {"testsrc-h265-320x240-slices-aud.265", mkrec::StartCodes::Keep, true, true},
};

INSTANTIATE_TEST_SUITE_P(Streams, HevcIdentity, ::testing::ValuesIn(kIdentityCases));

// Where the muxer would not rewrite the frames it is handed, or builds no record it could be handed
// back, there is no record and the frames go in Annex-B form as before.
TEST(HevcRecord, NoneWhereTheMuxerWouldNotRewriteFrames)
{
    const std::vector<mkrec::AccessUnit> units = AccessUnits("testsrc-h265-320x240.265", mkrec::StartCodes::Keep);
    const Bytes key = units[0].bytes;
    const Bytes sets = HevcParameterSets(key.data(), key.size());
    const Bytes withoutSets = mkrec::WithoutNalTypes(units[0], {32, 33, 34}).bytes;
    const Bytes withoutVps = mkrec::WithoutNalTypes(units[0], {32}).bytes;
    struct Case {
        const char* name;
        Bytes sets;
        Bytes first;
        bool record;
    } cases[] = {
        {"the stream's key frame", {}, key, true},
        {"its parameter sets as extradata", sets, withoutSets, true},
        {"bytes before the first start code", {}, Cat({{0x12}, key}), false},
        {"a first byte of 1, which the muxer takes for a record", {}, Cat({{1, 0, 0, 1}, key}), false},
        {"a key frame without its parameter sets", {}, withoutSets, false},
        {"a key frame without its video parameter set", {}, withoutVps, false},
        {"six bytes", {}, {0, 0, 1, 0x26, 0x01, 0xAF}, false},
        {"parameter sets without a start code", Bytes(sets.begin() + 4, sets.end()), withoutSets, false},
    };
    for (const Case& c : cases) {
        const Bytes record = HevcRecordOf(c.sets.data(), static_cast<int>(c.sets.size()), c.first.data(),
                                          static_cast<int>(c.first.size()));
        EXPECT_EQ(!record.empty(), c.record) << c.name;
        if (record.empty()) continue;
        // A configuration record, version 1, with arrays of the three parameter sets (and SEI messages).
        EXPECT_EQ(record[0], 1) << c.name;
        ASSERT_GT(record.size(), 23u) << c.name;
        EXPECT_GE(record[22], 3) << c.name;
        TempDir dir;
        const Written w = WriteMp4(dir / "one.mp4", c.sets, {c.first, units[1].bytes}, true);
        EXPECT_TRUE(w.lengthPrefixed) << c.name;
        EXPECT_EQ(VideoExtradata(dir / "one.mp4"), record) << c.name;
    }
}

// A frame in which no NAL unit is found the muxer stores as a sample of no bytes, which decodes to
// nothing; the record loop leaves such a frame out, and the frames after it keep their times.
TEST(HevcRecord, FramesWithoutUnitsAreTheOnesStoredEmpty)
{
    const std::vector<mkrec::AccessUnit> units = AccessUnits("testsrc-h265-320x240.265", mkrec::StartCodes::Keep);
    std::vector<Bytes> frames = {units[0].bytes, units[1].bytes};
    const std::vector<Bytes> unitless = {k4, k3, {0x26, 0x01, 0xAF, 0x09}, {0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 1}};
    for (const Bytes& f : unitless) {
        EXPECT_FALSE(HasUnits(f));
        EXPECT_TRUE(LengthPrefixed(f).empty());
        frames.push_back(f);
    }
    frames.push_back(units[2].bytes);
    TempDir dir;
    WriteMp4(dir / "annexb.mp4", {}, frames, false);
    const std::vector<ProbedPacket> packets = ProbePackets(dir / "annexb.mp4", "v");
    ASSERT_EQ(packets.size(), frames.size());
    for (size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(packets[i].size == 0, i >= 2 && i < 2 + unitless.size()) << i;
        EXPECT_EQ(packets[i].pts, static_cast<int64_t>(i) * 40000) << i;
    }
}

}  // namespace
}  // namespace kestrel::test

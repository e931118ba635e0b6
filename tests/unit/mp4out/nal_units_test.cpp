// Frames rewritten with their NAL units behind lengths must hold exactly what libavformat's MP4
// muxer makes of the same Annex-B frames: each frame below is muxed the old way, read back with
// libavformat's demuxer, and compared with ours.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
}

#include "mp4out/avc_record.h"
#include "mp4out/nal_units.h"
#include "tests/unit/mp4out/annexb_bytes.h"

namespace kestrel {
namespace {

using test::Bytes;
using test::Cat;
using test::k3;
using test::k4;


// Main profile 1920x1080, as x264 writes it.
const Bytes kSps = {0x67, 0x4D, 0x40, 0x28, 0xD9, 0x00, 0x78, 0x02, 0x27, 0xE5, 0xC0, 0x44, 0x00,
                    0x00, 0x03, 0x00, 0x04, 0x00, 0x00, 0x03, 0x00, 0xC8, 0x3C, 0x60, 0xC9, 0x20};
const Bytes kPps = {0x68, 0xEB, 0xCC, 0xB2};

Bytes ParameterSets()
{
    Bytes out = {0, 0, 0, 1};
    out.insert(out.end(), kSps.begin(), kSps.end());
    out.insert(out.end(), {0, 0, 0, 1});
    out.insert(out.end(), kPps.begin(), kPps.end());
    return out;
}

// What libavformat stores for each frame, muxed as Annex-B into memory and read back.
std::vector<Bytes> MuxedByLibavformat(const std::vector<Bytes>& frames)
{
    AVFormatContext* out = nullptr;
    EXPECT_GE(avformat_alloc_output_context2(&out, nullptr, "mp4", nullptr), 0);
    AVStream* st = avformat_new_stream(out, nullptr);
    const Bytes sets = ParameterSets();
    st->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
    st->codecpar->codec_id = AV_CODEC_ID_H264;
    st->codecpar->width = 1920;
    st->codecpar->height = 1080;
    st->codecpar->extradata = static_cast<uint8_t*>(av_mallocz(sets.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    std::memcpy(st->codecpar->extradata, sets.data(), sets.size());
    st->codecpar->extradata_size = static_cast<int>(sets.size());
    st->time_base = AVRational{1, 1000};
    EXPECT_GE(avio_open_dyn_buf(&out->pb), 0);
    EXPECT_GE(avformat_write_header(out, nullptr), 0);
    for (size_t i = 0; i < frames.size(); ++i) {
        Bytes padded = frames[i];
        padded.resize(frames[i].size() + AV_INPUT_BUFFER_PADDING_SIZE);
        AVPacket* pkt = av_packet_alloc();
        pkt->data = padded.data();
        pkt->size = static_cast<int>(frames[i].size());
        pkt->pts = pkt->dts = static_cast<int64_t>(i) * 40;
        pkt->duration = 40;
        pkt->flags = i == 0 ? AV_PKT_FLAG_KEY : 0;
        EXPECT_GE(av_write_frame(out, pkt), 0) << i;
        av_packet_free(&pkt);
    }
    EXPECT_GE(av_write_trailer(out), 0);
    uint8_t* file = nullptr;
    const int size = avio_close_dyn_buf(out->pb, &file);
    out->pb = nullptr;
    avformat_free_context(out);

    // Read back through a memory I/O context.
    struct Reader {
        const uint8_t* data;
        int size;
        int pos = 0;
    } reader{file, size};
    auto read = [](void* opaque, uint8_t* buf, int n) {
        auto* r = static_cast<Reader*>(opaque);
        const int take = std::min(n, r->size - r->pos);
        if (take <= 0) return AVERROR_EOF;
        std::memcpy(buf, r->data + r->pos, static_cast<size_t>(take));
        r->pos += take;
        return take;
    };
    auto seek = [](void* opaque, int64_t offset, int whence) -> int64_t {
        auto* r = static_cast<Reader*>(opaque);
        if (whence == AVSEEK_SIZE) return r->size;
        if (whence == SEEK_SET) r->pos = static_cast<int>(offset);
        else if (whence == SEEK_CUR) r->pos += static_cast<int>(offset);
        else r->pos = r->size + static_cast<int>(offset);
        return r->pos;
    };
    auto* ioBuffer = static_cast<uint8_t*>(av_malloc(4096));
    AVIOContext* io = avio_alloc_context(ioBuffer, 4096, 0, &reader, read, nullptr, seek);
    AVFormatContext* in = avformat_alloc_context();
    in->pb = io;
    std::vector<Bytes> samples;
    EXPECT_EQ(avformat_open_input(&in, nullptr, nullptr, nullptr), 0);
    AVPacket* pkt = av_packet_alloc();
    while (av_read_frame(in, pkt) >= 0) {
        samples.emplace_back(pkt->data, pkt->data + pkt->size);
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    avformat_close_input(&in);
    av_freep(&io->buffer);
    avio_context_free(&io);
    av_free(file);
    return samples;
}

Bytes Ours(const Bytes& frame)
{
    std::vector<NalUnit> units;
    FindNalUnits(frame.data(), frame.size(), units);
    Bytes out(LengthPrefixedSize(units));
    WriteLengthPrefixed(frame.data(), units, out.data());
    if (LengthsFitInPlace(units)) {
        Bytes inPlace = frame;
        WriteLengthsInPlace(inPlace.data(), units);
        EXPECT_EQ(inPlace, out) << "rewritten in place";
    }
    return out;
}


TEST(NalUnits, FramesAreRewrittenAsLibavformatRewritesThem)
{
    const Bytes slice = {0x41, 0x9A, 0x02, 0x00, 0x05, 0x17, 0xFF, 0x01, 0x00, 0x00, 0x03, 0x01, 0x80};
    const Bytes idr = {0x65, 0x88, 0x84, 0x00, 0x33, 0xFF, 0x01, 0xFE, 0x00, 0x00, 0x02};
    std::vector<Bytes> frames = {
        Cat({k4, slice}),                                          // a P frame as x264 writes it
        Cat({k4, kSps, k4, kPps, k3, {0x06, 0x05, 0x11, 0x80}, k3, idr}),  // an IDR frame as x264 writes it
        Cat({k4, {0x09, 0xF0}, k4, slice}),                        // with an access unit delimiter
        Cat({{0x12, 0x34}, k4, slice}),                            // bytes before the first start code
        Cat({{0, 0, 0, 0, 0, 1}, slice}),                          // more zeros before a start code
        Cat({k3, slice, {0, 0, 0}}),                               // trailing zeros
        Cat({k4, slice, {0, 0, 1}}),                               // a start code in the last three bytes
        Cat({k4, slice, {0, 0, 1, 0x41}}),                         // one in the last four
        Cat({k3, k3, slice}),                                      // two start codes in a row: an empty unit
        Cat({k4, slice, k4, k4, slice}),
        Cat({k4, {0x41}}),                                         // a one-byte unit
        Cat({k4}),                                                 // a start code alone
        {0x65},                                                    // no start code
        {0, 0, 0, 0, 0, 0},
        {0, 0, 1},
        {0, 0, 1, 0},
    };
    // Damaged frames: random bytes with start codes and zero runs planted here and there.
    std::mt19937 rng(20261220);
    for (int i = 0; i < 300; ++i) {
        Bytes frame(static_cast<size_t>(rng() % 600));
        for (uint8_t& b : frame) b = static_cast<uint8_t>(rng() % 4 == 0 ? 0 : rng());
        for (int k = static_cast<int>(rng() % 6); k > 0 && frame.size() > 4; --k) {
            const size_t at = rng() % (frame.size() - 3);
            frame[at] = 0;
            frame[at + 1] = 0;
            frame[at + 2] = rng() % 3 == 0 ? 0 : 1;
        }
        frames.push_back(frame);
    }
    // The muxer drops frames of no bytes. A frame in which it finds no unit it stores with no
    // bytes, and the demuxer reads no packet for it: those are the frames where we find none.
    std::vector<Bytes> written;
    for (const Bytes& f : frames)
        if (!f.empty()) written.push_back(f);
    std::vector<Bytes> ours;
    size_t withoutUnits = 0;
    for (const Bytes& f : written) {
        Bytes rewritten = Ours(f);
        if (rewritten.empty()) ++withoutUnits;
        else ours.push_back(std::move(rewritten));
    }
    EXPECT_GT(withoutUnits, 0u);
    const std::vector<Bytes> reference = MuxedByLibavformat(written);
    ASSERT_EQ(reference.size(), ours.size());
    for (size_t i = 0; i < ours.size(); ++i) EXPECT_EQ(ours[i], reference[i]) << "frame " << i;
}

// The avcC record handed to the muxer is the one it writes for the Annex-B parameter sets.
TEST(NalUnits, AvcRecordIsTheMuxersOwn)
{
    const Bytes sets = ParameterSets();
    const std::vector<uint8_t> record = AvcRecordOf(sets.data(), static_cast<int>(sets.size()));
    Bytes expected = {1, kSps[1], kSps[2], kSps[3], 0xFF, 0xE1, 0, static_cast<uint8_t>(kSps.size())};
    expected.insert(expected.end(), kSps.begin(), kSps.end());
    expected.insert(expected.end(), {1, 0, static_cast<uint8_t>(kPps.size())});
    expected.insert(expected.end(), kPps.begin(), kPps.end());
    EXPECT_EQ(record, expected);
    // Nothing the muxer could take as a record: Annex-B mode stays.
    const Bytes garbage = {0, 0, 0, 1, 0x09, 0xF0};
    EXPECT_TRUE(AvcRecordOf(garbage.data(), static_cast<int>(garbage.size())).empty());
}

}  // namespace
}  // namespace kestrel

#include "mp4out/avc_record.h"

#include <cstring>
#include <span>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
}

namespace kestrel {

namespace {

uint32_t Be32(const uint8_t* p)
{
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

using Bytes = std::span<const uint8_t>;

// The payload of the first box of that type among the boxes in boxes, or empty.
Bytes Child(Bytes boxes, const char* type)
{
    while (boxes.size() >= 8) {
        const uint32_t size = Be32(boxes.data());
        if (size < 8 || size > boxes.size()) break;
        if (std::memcmp(boxes.data() + 4, type, 4) == 0) return boxes.subspan(8, size - 8);
        boxes = boxes.subspan(size);
    }
    return {};
}

// moov/trak/mdia/minf/stbl/stsd, its first entry, that entry's record box (avcC, hvcC).
std::vector<uint8_t> FindRecord(Bytes file, const char* entry, const char* record)
{
    Bytes box = file;
    for (const char* type : {"moov", "trak", "mdia", "minf", "stbl", "stsd"}) box = Child(box, type);
    // stsd: version and flags, the entry count, then the entries.
    constexpr size_t STSD_HEADER = 8;
    // A visual sample entry's own fields come before its boxes.
    constexpr size_t VISUAL_ENTRY_FIELDS = 78;
    if (box.size() < STSD_HEADER) return {};
    box = Child(box.subspan(STSD_HEADER), entry);
    if (box.size() < VISUAL_ENTRY_FIELDS) return {};
    box = Child(box.subspan(VISUAL_ENTRY_FIELDS), record);
    // What the muxer writes as it is: a version 1 record of more than six bytes.
    if (box.size() <= 6 || box[0] != 1) return {};
    return {box.begin(), box.end()};
}

struct Muxer {
    AVFormatContext* ctx = nullptr;
    uint8_t* bytes = nullptr;
    ~Muxer()
    {
        if (ctx != nullptr && ctx->pb != nullptr) {
            uint8_t* rest = nullptr;
            avio_close_dyn_buf(ctx->pb, &rest);
            av_free(rest);
        }
        avformat_free_context(ctx);
        av_free(bytes);
    }
};

// What the muxer writes as the record for this extradata (none: size 0) and this first sample.
std::vector<uint8_t> RecordOf(bool hevc, const uint8_t* extradata, int size, const uint8_t* sample, int sampleSize)
{
    Muxer mux;
    if (avformat_alloc_output_context2(&mux.ctx, nullptr, "mp4", nullptr) < 0 || mux.ctx == nullptr) return {};
    AVStream* st = avformat_new_stream(mux.ctx, nullptr);
    if (st == nullptr) return {};
    AVCodecParameters* par = st->codecpar;
    par->codec_type = AVMEDIA_TYPE_VIDEO;
    par->codec_id = hevc ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264;
    // The tag decides how complete the muxer declares the parameter set arrays.
    if (hevc) par->codec_tag = MKTAG('h', 'v', 'c', '1');
    par->width = 1920;
    par->height = 1080;
    if (size > 0) {
        par->extradata = static_cast<uint8_t*>(av_mallocz(static_cast<size_t>(size) + AV_INPUT_BUFFER_PADDING_SIZE));
        if (par->extradata == nullptr) return {};
        std::memcpy(par->extradata, extradata, static_cast<size_t>(size));
        par->extradata_size = size;
    }
    st->time_base = AVRational{1, 1000000};
    if (avio_open_dyn_buf(&mux.ctx->pb) < 0 || avformat_write_header(mux.ctx, nullptr) < 0) return {};
    // The packet gets padding of its own; the caller's bytes stay untouched.
    std::vector<uint8_t> padded(static_cast<size_t>(sampleSize) + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    std::memcpy(padded.data(), sample, static_cast<size_t>(sampleSize));
    AVPacket* pkt = av_packet_alloc();
    if (pkt == nullptr) return {};
    pkt->data = padded.data();
    pkt->size = sampleSize;
    pkt->stream_index = st->index;
    pkt->pts = pkt->dts = 0;
    pkt->duration = 40000;
    pkt->flags = AV_PKT_FLAG_KEY;
    const int wrote = av_write_frame(mux.ctx, pkt);
    av_packet_free(&pkt);
    if (wrote < 0 || av_write_trailer(mux.ctx) < 0) return {};
    const int length = avio_close_dyn_buf(mux.ctx->pb, &mux.bytes);
    mux.ctx->pb = nullptr;
    if (length <= 0 || mux.bytes == nullptr) return {};
    return FindRecord({mux.bytes, static_cast<size_t>(length)}, hevc ? "hvc1" : "avc1", hevc ? "hvcC" : "avcC");
}

bool OpensWithStartCode(const uint8_t* p, int size)
{
    return size >= 4 && p[0] == 0 && p[1] == 0 && (p[2] == 1 || (p[2] == 0 && p[3] == 1));
}

}  // namespace

std::vector<uint8_t> AvcRecordOf(const uint8_t* parameterSets, int size)
{
    if (size <= 0) return {};
    // The track is written only with a sample in it; what the sample holds does not matter.
    const uint8_t sample[] = {0, 0, 0, 1, 0x65, 0x88, 0x80, 0x40};
    return RecordOf(false, parameterSets, size, sample, static_cast<int>(sizeof sample));
}

std::vector<uint8_t> HevcRecordOf(const uint8_t* parameterSets, int setsSize, const uint8_t* firstFrame, int frameSize)
{
    if (frameSize <= 0) return {};
    // The muxer builds its record from the parameter sets, or else from the first frame, and
    // rewrites the frames only when those bytes are more than six and open with a start code.
    const uint8_t* source = setsSize > 0 ? parameterSets : firstFrame;
    const int sourceSize = setsSize > 0 ? setsSize : frameSize;
    if (sourceSize <= 6 || !OpensWithStartCode(source, sourceSize)) return {};
    return RecordOf(true, parameterSets, setsSize, firstFrame, frameSize);
}

}  // namespace kestrel

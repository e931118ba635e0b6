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

// moov/trak/mdia/minf/stbl/stsd, its first entry, that entry's avcC.
std::vector<uint8_t> FindAvcRecord(Bytes file)
{
    Bytes box = file;
    for (const char* type : {"moov", "trak", "mdia", "minf", "stbl", "stsd"}) box = Child(box, type);
    // stsd: version and flags, the entry count, then the entries.
    constexpr size_t STSD_HEADER = 8;
    // A visual sample entry's own fields come before its boxes.
    constexpr size_t VISUAL_ENTRY_FIELDS = 78;
    if (box.size() < STSD_HEADER) return {};
    box = Child(box.subspan(STSD_HEADER), "avc1");
    if (box.size() < VISUAL_ENTRY_FIELDS) return {};
    box = Child(box.subspan(VISUAL_ENTRY_FIELDS), "avcC");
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

}  // namespace

std::vector<uint8_t> AvcRecordOf(const uint8_t* parameterSets, int size)
{
    if (size <= 0) return {};
    Muxer mux;
    if (avformat_alloc_output_context2(&mux.ctx, nullptr, "mp4", nullptr) < 0 || mux.ctx == nullptr) return {};
    AVStream* st = avformat_new_stream(mux.ctx, nullptr);
    if (st == nullptr) return {};
    AVCodecParameters* par = st->codecpar;
    par->codec_type = AVMEDIA_TYPE_VIDEO;
    par->codec_id = AV_CODEC_ID_H264;
    par->width = 1920;
    par->height = 1080;
    par->extradata = static_cast<uint8_t*>(av_mallocz(static_cast<size_t>(size) + AV_INPUT_BUFFER_PADDING_SIZE));
    if (par->extradata == nullptr) return {};
    std::memcpy(par->extradata, parameterSets, static_cast<size_t>(size));
    par->extradata_size = size;
    st->time_base = AVRational{1, 1000000};
    if (avio_open_dyn_buf(&mux.ctx->pb) < 0 || avformat_write_header(mux.ctx, nullptr) < 0) return {};
    // The track is written only with a sample in it; what the sample holds does not matter.
    uint8_t sample[8 + AV_INPUT_BUFFER_PADDING_SIZE] = {0, 0, 0, 1, 0x65, 0x88, 0x80, 0x40};
    AVPacket* pkt = av_packet_alloc();
    if (pkt == nullptr) return {};
    pkt->data = sample;
    pkt->size = 8;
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
    return FindAvcRecord({mux.bytes, static_cast<size_t>(length)});
}

}  // namespace kestrel

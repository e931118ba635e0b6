#include "convert/first_frame.h"

#include <cerrno>
#include <cstring>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

namespace kestrel {

namespace {

struct CodecContextFree {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};

std::string ErrorText(int error)
{
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(error, buf, sizeof buf);
    return buf;
}

}  // namespace

VideoConfig VideoConfigOf(const RecordingInfo& recording)
{
    VideoConfig video;
    video.isHevc = recording.isHevc;
    if (!recording.isHevc && HoldsSpsAndPps(recording.spsPps, recording.spsPpsSize)) {
        video.extradata = recording.spsPps;
        video.extradataSize = recording.spsPpsSize;
    }
    return video;
}

Problem CheckFirstKeyFrame(const VideoConfig& video, const uint8_t* payload, size_t size, int* width, int* height)
{
    const auto refuse = [](const std::string& why) { return Problem::Refusal("the first key frame cannot be decoded: " + why); };
    const AVCodec* codec = avcodec_find_decoder(video.isHevc ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264);
    if (codec == nullptr) return refuse("no decoder for its codec");
    std::unique_ptr<AVCodecContext, CodecContextFree> ctx(avcodec_alloc_context3(codec));
    std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
    std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
    if (!ctx || !frame || !packet) return Problem::Failure(ENOMEM, "out of memory");
    // One picture: threads would only cost their start. Whether it decodes does not depend on the
    // deblocking, which is a good part of the work.
    ctx->thread_count = 1;
    ctx->skip_loop_filter = AVDISCARD_ALL;
    if (video.extradataSize > 0) {
        ctx->extradata = static_cast<uint8_t*>(av_mallocz(static_cast<size_t>(video.extradataSize) + AV_INPUT_BUFFER_PADDING_SIZE));
        if (ctx->extradata == nullptr) return Problem::Failure(ENOMEM, "out of memory");
        std::memcpy(ctx->extradata, video.extradata, static_cast<size_t>(video.extradataSize));
        ctx->extradata_size = video.extradataSize;
    }
    int ret = avcodec_open2(ctx.get(), codec, nullptr);
    if (ret == AVERROR(ENOMEM)) return Problem::Failure(ENOMEM, "out of memory");
    if (ret < 0) return refuse(ErrorText(ret));
    packet->data = const_cast<uint8_t*>(payload);
    packet->size = static_cast<int>(size);
    packet->flags = AV_PKT_FLAG_KEY;
    ret = avcodec_send_packet(ctx.get(), packet.get());
    if (ret < 0 && ret != AVERROR(EAGAIN)) return refuse(ErrorText(ret));
    // The end of the stream: the decoder gives up the picture it may hold back. It cannot fail
    // where the packet before it was taken.
    ret = avcodec_send_packet(ctx.get(), nullptr);
    if (ret < 0 && ret != AVERROR_EOF) return refuse(ErrorText(ret));
    while ((ret = avcodec_receive_frame(ctx.get(), frame.get())) >= 0) {
        if (frame->width > 0 && frame->height > 0) {
            if (width != nullptr) *width = frame->width;
            if (height != nullptr) *height = frame->height;
            return {};
        }
        av_frame_unref(frame.get());
    }
    return refuse("no picture comes out of it");
}

}  // namespace kestrel

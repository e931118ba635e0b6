/*
 * Decodes a single key frame with libavcodec to learn whether it yields a picture. VideoConfigOf
 * chooses the configuration, OpenKeyFrameDecoder builds a decoder from it, and DecodeKeyFrame
 * feeds the frame and drains the result; CheckFirstKeyFrame chains the last two. An empty Problem
 * means success, and memory shortage is kept apart from a refusal where libavcodec reports it on
 * opening.
 */
#include "convert/first_frame.h"

#include <cerrno>
#include <cstring>
#include <memory>

#include "mp4out/av_problem.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

namespace kestrel {

namespace {

struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};

// The other overloads end here. The kind is forced to Refused whatever the reason had, and
// CheckClipStart depends on both that kind and this message.
Problem Refuse(const Problem& why)
{
    Problem p = why.Because(Message::KeyFrameUndecodable);
    p.kind = Problem::Kind::Refused;
    return p;
}
Problem Refuse(Message why) { return Refuse(Problem::Refusal(why)); }
Problem Refuse(int averror) { return Refuse(LibavReason(averror)); }

Problem OutOfMemory() { return Problem::OutOfMemory(); }

}  // namespace

void DecoderFree::operator()(AVCodecContext* c) const { avcodec_free_context(&c); }

// The configuration points at the recording's own bytes instead of copying them, so it must not
// outlive the recording.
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

// Sets decoder only on success; on an early return ctx frees what was built so far.
Problem OpenKeyFrameDecoder(const VideoConfig& video, bool deblock, DecoderPtr& decoder)
{
    const AVCodec* codec = avcodec_find_decoder(video.isHevc ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264);
    if (codec == nullptr) return Refuse(Message::NoDecoder);
    DecoderPtr ctx(avcodec_alloc_context3(codec));
    if (!ctx) return OutOfMemory();
    // One picture: threads would only cost their start.
    ctx->thread_count = 1;
    if (!deblock) ctx->skip_loop_filter = AVDISCARD_ALL;
    if (video.extradataSize > 0) {
        // The context owns this copy and avcodec_free_context releases it, so it must come from
        // libavutil's allocator, with zeroed padding that extradata_size leaves out.
        ctx->extradata = static_cast<uint8_t*>(av_mallocz(static_cast<size_t>(video.extradataSize) + AV_INPUT_BUFFER_PADDING_SIZE));
        if (ctx->extradata == nullptr) return OutOfMemory();
        std::memcpy(ctx->extradata, video.extradata, static_cast<size_t>(video.extradataSize));
        ctx->extradata_size = video.extradataSize;
    }
    const int ret = avcodec_open2(ctx.get(), codec, nullptr);
    if (ret == AVERROR(ENOMEM)) return OutOfMemory();
    if (ret < 0) return Refuse(ret);
    decoder = std::move(ctx);
    return {};
}

// Sending the end of the stream leaves the decoder drained, so each call needs a newly opened one.
Problem DecodeKeyFrame(AVCodecContext* decoder, const uint8_t* payload, size_t size, AVFrame* picture)
{
    std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
    if (!packet) return OutOfMemory();
    // The packet only borrows the payload: it has no buffer reference, so freeing it leaves the
    // caller's bytes alone.
    packet->data = const_cast<uint8_t*>(payload);
    packet->size = static_cast<int>(size);
    packet->flags = AV_PKT_FLAG_KEY;
    int ret = avcodec_send_packet(decoder, packet.get());
    // EAGAIN says that output must be read first, not that the data is bad.
    if (ret < 0 && ret != AVERROR(EAGAIN)) return Refuse(ret);
    // The end of the stream: the decoder gives up the picture it may hold back. It cannot fail
    // where the packet before it was taken.
    ret = avcodec_send_packet(decoder, nullptr);
    if (ret < 0 && ret != AVERROR_EOF) return Refuse(ret);
    // A frame without a size is dropped and the next one tried. Any negative return ends the loop,
    // and without a usable frame the answer is NoPicture.
    while (avcodec_receive_frame(decoder, picture) >= 0) {
        if (picture->width > 0 && picture->height > 0) return {};
        av_frame_unref(picture);
    }
    return Refuse(Message::NoPicture);
}

// The size is written only on success; after a problem *width and *height keep their old values.
Problem CheckFirstKeyFrame(const VideoConfig& video, const uint8_t* payload, size_t size, int* width, int* height)
{
    DecoderPtr decoder;
    if (Problem problem = OpenKeyFrameDecoder(video, false, decoder)) return problem;
    std::unique_ptr<AVFrame, FrameFree> picture(av_frame_alloc());
    if (!picture) return OutOfMemory();
    if (Problem problem = DecodeKeyFrame(decoder.get(), payload, size, picture.get())) return problem;
    if (width != nullptr) *width = picture->width;
    if (height != nullptr) *height = picture->height;
    return {};
}

}  // namespace kestrel

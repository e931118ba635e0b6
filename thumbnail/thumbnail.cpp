/*
 * Turns the first key frame of a recording into PNG bytes and puts such bytes on disk. Rendering
 * opens the source, refuses an output that is the recording itself, decodes the frame, fits its
 * shown shape into a box, converts it to packed RGB and encodes that. Writing is a separate step
 * with two forms: one writes straight to the path, the other fills a hidden neighbour and renames
 * it into place. Failures travel back as a Problem, and codec, scaler and frame objects are freed
 * by their owning pointers on each early return.
 */
#include "thumbnail/thumbnail.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include "convert/first_frame.h"
#include "platform/files.h"
#include "recording/record_source.h"
#include "thumbnail/picture.h"

namespace kestrel {

// av_frame_free takes the pointer's address and nulls it; here that is only the deleter's own
// copy.
void FrameFree::operator()(AVFrame* f) const { av_frame_free(&f); }

namespace {

struct CodecFree {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct ScalerFree {
    void operator()(SwsContext* s) const { sws_freeContext(s); }
};

Problem OutOfMemory() { return Problem::OutOfMemory(); }

}  // namespace

bool NamesRecording(const RecordReader& reader, const std::string& path)
{
    platform::FileInfo named;
    platform::FileInfo open;
    // An empty path or one that cannot be looked up counts as a different file, so an output not
    // yet created passes. The comparison is by file identity, not spelling, so another name for
    // the same file is still caught.
    return !path.empty() && platform::PathInfo(path, named, true) == 0 && reader.Identity(open) && named.SameFile(open);
}

namespace {

// The format without the full-range aliases that libswscale only warns about; their range goes
// to fullRange instead.
AVPixelFormat PlainFormat(AVPixelFormat format, bool& fullRange)
{
    // fullRange is only ever raised here, never cleared, so a full range signalled by the frame
    // itself survives a plain format.
    switch (format) {
    case AV_PIX_FMT_YUVJ420P: fullRange = true; return AV_PIX_FMT_YUV420P;
    case AV_PIX_FMT_YUVJ422P: fullRange = true; return AV_PIX_FMT_YUV422P;
    case AV_PIX_FMT_YUVJ444P: fullRange = true; return AV_PIX_FMT_YUV444P;
    case AV_PIX_FMT_YUVJ440P: fullRange = true; return AV_PIX_FMT_YUV440P;
    case AV_PIX_FMT_YUVJ411P: fullRange = true; return AV_PIX_FMT_YUV411P;
    default: return format;
    }
}

}  // namespace

Problem ScaleToRgb(const AVFrame& picture, PictureSize size, FramePtr& rgb)
{
    bool fullRange = picture.color_range == AVCOL_RANGE_JPEG;
    const AVPixelFormat format = PlainFormat(static_cast<AVPixelFormat>(picture.format), fullRange);
    const auto refuse = [] { return Problem::Refusal(Message::PictureNotScalable); };
    if (sws_isSupportedInput(format) == 0) return refuse();
    std::unique_ptr<SwsContext, ScalerFree> scaler(sws_getContext(picture.width, picture.height, format, size.width,
                                                                  size.height, AV_PIX_FMT_RGB24, SWS_BICUBIC, nullptr,
                                                                  nullptr, nullptr));
    if (!scaler) return refuse();
    // The matrix the picture names (BT.601 when it names none), as a player shows it. An RGB
    // picture has none: the call declines and the picture converts as it is.
    (void)sws_setColorspaceDetails(scaler.get(), sws_getCoefficients(picture.colorspace), fullRange ? 1 : 0,
                                   sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
    rgb.reset(av_frame_alloc());
    if (!rgb) return OutOfMemory();
    // av_frame_get_buffer sizes the planes from format, width and height, so all three must be set
    // first.
    rgb->format = AV_PIX_FMT_RGB24;
    rgb->width = size.width;
    rgb->height = size.height;
    if (av_frame_get_buffer(rgb.get(), 0) < 0) return OutOfMemory();
    // sws_scale returns the number of rows it wrote; fewer than the full height means an
    // incomplete picture.
    if (sws_scale(scaler.get(), picture.data, picture.linesize, 0, picture.height, rgb->data, rgb->linesize) != size.height)
        return refuse();
    return {};
}

Problem EncodePng(const AVFrame& rgb, std::vector<uint8_t>& png)
{
    const auto fail = [] { return Problem::Failure(Message::PngEncoderFailed, ENOSYS); };
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_PNG);
    if (codec == nullptr) return fail();
    std::unique_ptr<AVCodecContext, CodecFree> encoder(avcodec_alloc_context3(codec));
    std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
    if (!encoder || !packet) return OutOfMemory();
    encoder->width = rgb.width;
    encoder->height = rgb.height;
    encoder->pix_fmt = AV_PIX_FMT_RGB24;
    encoder->time_base = {1, 1};
    encoder->thread_count = 1;
    int ret = avcodec_open2(encoder.get(), codec, nullptr);
    if (ret == AVERROR(ENOMEM)) return OutOfMemory();
    if (ret < 0) return fail();
    ret = avcodec_send_frame(encoder.get(), &rgb);
    // The null frame ends the stream, so the encoder hands over the packet at once instead of
    // asking for more input.
    if (ret >= 0) ret = avcodec_send_frame(encoder.get(), nullptr);
    if (ret >= 0) ret = avcodec_receive_packet(encoder.get(), packet.get());
    if (ret == AVERROR(ENOMEM)) return OutOfMemory();
    if (ret < 0) return fail();
    png.assign(packet->data, packet->data + packet->size);
    return {};
}

PictureSize FitInBox(int width, int height, int sarNum, int sarDen, int box)
{
    // Non-square pixels are folded into the width alone. For 720x576 at 16:11 and a box of 256,
    // the shown width is about 1047.3, the scale about 0.2444, and the result 256x141.
    double shownWidth = width;
    if (sarNum > 0 && sarDen > 0) shownWidth = static_cast<double>(width) * sarNum / sarDen;
    const double longest = std::max(shownWidth, static_cast<double>(height));
    const double scale = longest > box ? box / longest : 1.0;
    const auto side = [&](double length) {
        // The lower bound keeps a very thin picture visible: 4000x4 in a box of 256 scales its
        // height to 0.256, which rounds to 0 and becomes 1.
        return static_cast<int>(std::clamp(std::lround(length * scale), 1L, static_cast<long>(box)));
    };
    return {side(shownWidth), side(height)};
}

Problem RenderThumbnail(const std::string& input, int box, const std::string& output, std::vector<uint8_t>& png)
{
    RecordSource source({input}, RecordSourceOptions{});
    RecordingInfo info;
    if (Problem problem = source.Open(info)) return problem;
    if (NamesRecording(source.Reader(), output)) return Problem::Refusal(Message::OutputNamesRecording);
    // The check's decoder, with the loop filter: this picture is looked at.
    DecoderPtr decoder;
    if (Problem problem = OpenKeyFrameDecoder(VideoConfigOf(info), true, decoder)) return problem;
    FramePtr picture(av_frame_alloc());
    if (!picture) return OutOfMemory();
    // Open has already left the first record's payload in the source's buffer, so nothing more is
    // read before decoding.
    if (Problem problem = DecodeKeyFrame(decoder.get(), source.Payload(), info.firstLength, picture.get()))
        return problem;
    const AVRational sar = picture->sample_aspect_ratio;
    FramePtr rgb;
    if (Problem problem = ScaleToRgb(*picture, FitInBox(picture->width, picture->height, sar.num, sar.den, box), rgb))
        return problem;
    return EncodePng(*rgb, png);
}

namespace {

// Writes all of png to fd and closes it; 0 or the errno that stopped it. A regular file is written
// at offsets from its start; a device or a pipe takes the bytes as they come.
int WriteAll(int fd, const std::vector<uint8_t>& png)
{
    platform::FileInfo info;
    const bool regular = platform::Info(fd, info) == 0 && info.regular;
    int error = 0;
    // A write may take only part of the bytes, so the loop goes on from done until all are out or
    // an error stops it.
    for (size_t done = 0; done < png.size() && error == 0;) {
        const int64_t n = regular ? platform::WriteAt(fd, png.data() + done, png.size() - done, done)
                                  : platform::Append(fd, png.data() + done, png.size() - done);
        if (n > 0)
            done += static_cast<size_t>(n);
        else if (n == 0)
            error = ENOSPC;
        else
            error = static_cast<int>(-n);
    }
    // The descriptor is closed on failure too. A close error is reported only when no write error
    // came before it, and an interrupted close does not count.
    const int closed = platform::Close(fd);
    if (closed < 0 && error == 0 && closed != -EINTR) error = -closed;
    return error;
}

// The hidden name's end: six letters and digits, as mkstemp makes them.
std::string RandomSuffix()
{
    static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    thread_local std::mt19937_64 engine{std::random_device{}()};
    // The bounds are inclusive and sizeof counts the terminating zero: 62 characters give a size
    // of 63 and a last index of 61.
    std::uniform_int_distribution<size_t> pick(0, sizeof kChars - 2);
    std::string s(6, 'x');
    for (char& c : s) c = kChars[pick(engine)];
    return s;
}

Problem CannotWrite(const std::string& path, int error)
{
    return Problem::Failure(Message::WriteFailed, error).WithPath(path);
}

}  // namespace

Problem WriteThumbnail(const std::string& path, const std::vector<uint8_t>& png)
{
    const int fd = platform::CreateOrTruncate(path);
    if (fd < 0) return Problem::Failure(Message::CannotCreate, -fd).WithPath(path);
    platform::FileInfo info;
    // Asked before WriteAll, which closes fd.
    const bool regular = platform::Info(fd, info) == 0 && info.regular;
    const int error = WriteAll(fd, png);
    if (error == 0) return {};
    // Only what is a file: the output may name a device, which must stay.
    if (regular) platform::Remove(path);
    return CannotWrite(path, error);
}

Problem ReplaceThumbnail(const std::string& path, const std::vector<uint8_t>& png)
{
    platform::FileInfo info;
    // A failed lookup is let through, since usually nothing stands at path yet.
    if (platform::PathInfo(path, info, false) == 0 && !info.regular)
        return Problem::Failure(Message::NotRegularFileAt, EEXIST).WithPath(path);
    const size_t slash = platform::LastSeparator(path);
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // Staying in the same folder keeps the rename within one file system. "a/b.png" gives
    // "a/.b.png." plus the suffix; cutting the name at 200 bytes leaves room for the dots and
    // suffix under the usual 255-byte limit.
    const std::string start = folder + "." + name.substr(0, 200) + ".";
    std::string hidden;
    // Starting at -EEXIST lets the loop run; after that only a name already taken earns another
    // try, and any other error ends it.
    int fd = -EEXIST;
    for (int attempt = 0; attempt < 100 && fd == -EEXIST; ++attempt) {
        hidden = start + RandomSuffix();
        fd = platform::CreateNew(hidden);
    }
    if (fd < 0) return CannotWrite(path, -fd);
    // A thumbnail is as readable as any file the user writes.
    platform::MakeReadableByAll(fd);
    int error = WriteAll(fd, png);
    // The rename comes only after a complete write and close, so path never shows a partial
    // picture.
    if (error == 0) error = -platform::RenameReplacing(hidden, path);
    if (error == 0) return {};
    // Whatever stood at path is still untouched here; only the hidden file has to go.
    platform::Remove(hidden);
    return CannotWrite(path, error);
}

}  // namespace kestrel

#include "mp4out/mp4_output.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "mp4out/aac_encoder.h"
#include "mp4out/avc_record.h"
#include "mp4out/fd_reader.h"
#include "mp4out/incomplete_mark.h"
#include "mp4out/source_tag.h"
#include "common/sha256.h"
#include "common/text.h"
#include "platform/files.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
}

namespace kestrel {

namespace {

constexpr int IO_BUFFER_SIZE = 64 * 1024;

int WriteToFile(void* opaque, uint8_t* buf, int size) { return static_cast<FileWriter*>(opaque)->Write(buf, size); }

int64_t SeekFile(void* opaque, int64_t offset, int whence)
{
    return static_cast<FileWriter*>(opaque)->Seek(offset, whence);
}

// MP4 and MOV share the muxer whose records AvcRecordOf and HevcRecordOf take.
bool WritesAvcRecord(const AVOutputFormat* format)
{
    return std::strcmp(format->name, "mp4") == 0 || std::strcmp(format->name, "mov") == 0;
}

void FillVideo(AVStream* st, AVCodecID codec, const VideoConfig& video)
{
    AVCodecParameters* par = st->codecpar;
    par->codec_type = AVMEDIA_TYPE_VIDEO;
    par->codec_id = codec;
    par->format = AV_PIX_FMT_YUVJ420P;
    if (video.isHevc) {
        par->codec_tag = MKTAG('h', 'v', 'c', '1');
        par->profile = 1;
    }
    // H.265 has parameter sets here only for a clip whose first key frame carries none.
    if (video.extradataSize > 0) {
        // The codec parameters own and free their extradata, so they get a padded copy of their own.
        par->extradata = static_cast<uint8_t*>(av_mallocz(static_cast<size_t>(video.extradataSize) + AV_INPUT_BUFFER_PADDING_SIZE));
        if (par->extradata != nullptr) {
            std::memcpy(par->extradata, video.extradata, static_cast<size_t>(video.extradataSize));
            par->extradata_size = video.extradataSize;
        }
    }
    par->width = 1920;
    par->height = 1080;
    st->time_base = AVRational{1, 1000000};
}

// AAC-LC, 8000 Hz, mono (15 88), then the backward-compatible extension saying that no SBR is
// present (sync 0x2b7, SBR's object type 5, flag 0): without it a decoder may assume SBR at this
// low rate and play the sound at 16000 Hz in 2 channels. The MP4's esds carries it as it is.
constexpr uint8_t AUDIO_SPECIFIC_CONFIG[] = {0x15, 0x88, 0x56, 0xe5, 0x00};

// The edit list counts in the movie's timescale: at the sound's rate it ends on the sample.
constexpr int MOVIE_TIMESCALE = 8000;

void FillAudio(AVStream* st, AVCodecID codec)
{
    AVCodecParameters* par = st->codecpar;
    par->codec_type = AVMEDIA_TYPE_AUDIO;
    par->codec_id = codec;
    par->format = AV_SAMPLE_FMT_FLTP;
    av_channel_layout_uninit(&par->ch_layout);
    av_channel_layout_default(&par->ch_layout, 1);
    par->sample_rate = 8000;
    // Every AAC-LC frame holds 1024 samples; stating it spares the muxer's warning and changes nothing.
    par->frame_size = 1024;
    par->extradata = static_cast<uint8_t*>(av_mallocz(sizeof AUDIO_SPECIFIC_CONFIG + AV_INPUT_BUFFER_PADDING_SIZE));
    if (par->extradata != nullptr) {
        std::memcpy(par->extradata, AUDIO_SPECIFIC_CONFIG, sizeof AUDIO_SPECIFIC_CONFIG);
        par->extradata_size = sizeof AUDIO_SPECIFIC_CONFIG;
    }
    // The MP4 muxer replaces this with {1, 8000} when the header is written.
    st->time_base = AVRational{1, 128000};
}

// The muxer writes an edit list that skips the encoder's priming only for packets that start
// before 0 (it takes no initial padding or skip-samples side data), so the sound's packets, n x 1024
// from 0, reach it that much earlier, and the samples before the sound's start that much more;
// their samples in the MP4 keep their places. The packet that holds the sound's last sample ends
// there, and so does the edit list.
void TimeAudioPacket(AVPacket* packet, int64_t soundSamples, int64_t soundStart)
{
    if (soundSamples >= 0) {
        const int64_t left = AAC_PRIMING_SAMPLES + soundSamples - packet->pts;
        if (left > 0 && left < packet->duration) packet->duration = left;
    }
    packet->pts -= AAC_PRIMING_SAMPLES + soundStart;
    packet->dts -= AAC_PRIMING_SAMPLES + soundStart;
}

}  // namespace

Problem Mp4Output::Open(const char* outputPath, const VideoConfig& video, TraceSink& trace)
{
    Abandon();
    m_outputPath = outputPath;
    const auto fail = [&](int averror) {
        Abandon();
        return LibavProblem(Problem::Kind::Failed, Message::CannotCreate, averror).WithPath(m_outputPath);
    };
    // An .m4v name would get libavformat's iPod muxer, which takes no H.265: it is an MP4 like any other.
    const char* format = EndsWithInAnyCase(m_outputPath, ".m4v") ? "mp4" : nullptr;
    const int allocated = avformat_alloc_output_context2(&m_pFmtCtx, nullptr, format, outputPath);
    if (m_pFmtCtx == nullptr) return fail(allocated < 0 ? allocated : AVERROR(ENOMEM));
    AVFormatContext* ctx = m_pFmtCtx;
    if (const int added = AddStreams(video); added < 0) return fail(added);

    m_pOutFmt = ctx->oformat;
    if ((m_pOutFmt->flags & AVFMT_NOFILE) == 0) {
        // Our own I/O over a file we created: no name is ever read as a URL, and nothing appears
        // under the final name before Finish.
        Problem why;
        int opened = m_part.Create(outputPath, &why);
        if (opened == 0) opened = AttachIo();
        if (opened < 0) {
            TraceF(trace, "Could not open %s", outputPath);
            if (!why) return fail(opened);
            Abandon();
            return why.Because(Message::CannotCreate).WithPath(m_outputPath);
        }
    }
    AVDictionary* options = nullptr;
    if (m_bFaststart && (m_pOutFmt->flags & AVFMT_NOFILE) == 0) av_dict_set(&options, "movflags", "+faststart", 0);
    int ret = avformat_write_header(ctx, &options);
    av_dict_free(&options);
    if (ret < 0) {
        TraceF(trace, "Error occurred when opening output file: %d %s", ret, AvErrorText(ret).c_str());
        return fail(ret);
    }
    return {};
}

int Mp4Output::AddStreams(const VideoConfig& video)
{
    AVFormatContext* ctx = m_pFmtCtx;
    ctx->video_codec_id = video.isHevc ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264;
    ctx->audio_codec_id = AV_CODEC_ID_AAC;
    m_pVideoStream = avformat_new_stream(ctx, nullptr);
    m_pAudioStream = avformat_new_stream(ctx, nullptr);
    if (m_pVideoStream == nullptr || m_pAudioStream == nullptr) return AVERROR(ENOMEM);
    FillVideo(m_pVideoStream, ctx->video_codec_id, video);
    FillAudio(m_pAudioStream, ctx->audio_codec_id);
    m_nSoundSamples = -1;
    m_nSoundStart = 0;
    // Only the MP4 and MOV muxers have the option; another keeps its own timescale.
    av_opt_set_int(ctx->priv_data, "movie_timescale", MOVIE_TIMESCALE, 0);
    if (m_pAudioStream->codecpar->extradata == nullptr) return AVERROR(ENOMEM);
    return TakeCodecRecord(video) ? 0 : AVERROR(ENOMEM);
}

bool Mp4Output::TakeCodecRecord(const VideoConfig& video)
{
    m_bLengthPrefixed = false;
    AVCodecParameters* par = m_pVideoStream->codecpar;
    if (!WritesAvcRecord(m_pFmtCtx->oformat)) return true;
    // The muxer would otherwise scan every frame for its start codes and write it NAL unit by NAL
    // unit, on the thread that runs the record loop.
    std::vector<uint8_t> record;
    if (video.isHevc)
        record = HevcRecordOf(par->extradata, par->extradata_size, video.firstFrame, video.firstFrameSize);
    else if (par->extradata_size > 0)
        record = AvcRecordOf(video.extradata, video.extradataSize);
    if (record.empty()) return true;
    auto* data = static_cast<uint8_t*>(av_mallocz(record.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (data == nullptr) return false;
    std::memcpy(data, record.data(), record.size());
    av_freep(&par->extradata);
    par->extradata = data;
    par->extradata_size = static_cast<int>(record.size());
    m_bLengthPrefixed = true;
    return true;
}

int Mp4Output::AttachIo()
{
    if (!m_writer.Start(m_part.fd(), true, m_part.WriteOutAsItGoes())) return AVERROR(EAGAIN);
    auto* buffer = static_cast<unsigned char*>(av_malloc(IO_BUFFER_SIZE));
    if (buffer == nullptr) return AVERROR(ENOMEM);
    AVIOContext* pb = avio_alloc_context(buffer, IO_BUFFER_SIZE, 1, &m_writer, nullptr, WriteToFile, SeekFile);
    if (pb == nullptr) {
        av_free(buffer);
        return AVERROR(ENOMEM);
    }
    // The writer gathers small writes itself; large ones (the frames) it takes straight from the
    // packet instead of through the context's buffer.
    pb->direct = 1;
    m_pFmtCtx->pb = pb;
    m_pFmtCtx->flags |= AVFMT_FLAG_CUSTOM_IO;
    m_pFmtCtx->opaque = this;
    m_pFmtCtx->io_open = OpenForReading;
    m_pFmtCtx->io_close2 = CloseReading;
    return 0;
}

int Mp4Output::OpenForReading(AVFormatContext* s, AVIOContext** pb, const char* /*url*/, int flags, AVDictionary** /*options*/)
{
    // Only the second pass of faststart opens the output again, to read what was written: the file
    // this conversion holds, whatever its name refers to by now.
    auto* self = static_cast<Mp4Output*>(s->opaque);
    if (self == nullptr || (flags & AVIO_FLAG_WRITE) != 0 || self->m_part.fd() < 0) return AVERROR(EPERM);
    // It reads from where the pass writes next, so every queued byte must have landed.
    const int drained = self->m_writer.Drain();
    if (drained < 0) return drained;
    *pb = OpenFdReader(self->m_part.fd());
    return *pb != nullptr ? 0 : AVERROR(ENOMEM);
}

int Mp4Output::CloseReading(AVFormatContext* /*s*/, AVIOContext* pb)
{
    CloseFdReader(&pb);
    return 0;
}

bool Mp4Output::FinalNameTaken() const
{
    platform::FileInfo info;
    return !m_outputPath.empty() && platform::PathInfo(m_outputPath, info, false) == 0;
}

void Mp4Output::MarkIncomplete(const std::string& comment) { m_comment = IncompleteComment(comment); }

Problem Mp4Output::Finish(bool replaceExisting)
{
    m_finishedHash.clear();
    if (m_pFmtCtx == nullptr) return {};
    int ret = m_nWriteError;
    // The index, and the metadata with it, is written with the trailer.
    if (ret >= 0 && !m_comment.empty()) ret = av_dict_set(&m_pFmtCtx->metadata, "comment", m_comment.c_str(), 0);
    if (ret >= 0 && !m_source.empty()) ret = av_dict_set(&m_pFmtCtx->metadata, SOURCE_TAG_KEY, m_source.c_str(), 0);
    const int trailer = av_write_trailer(m_pFmtCtx);
    if (ret >= 0) ret = trailer;
    AVIOContext* pb = m_pFmtCtx->pb;
    if (pb != nullptr) avio_flush(pb);
    if (ret >= 0 && pb != nullptr && pb->error < 0) ret = pb->error;
    const int drained = m_writer.Drain();
    if (ret >= 0 && drained < 0) ret = drained;
    std::string hash;
    if (ret >= 0 && m_bHashFinished) {
        Sha256 sha;
        if (!HashFileBytes(m_part.fd(), 0, sha)) ret = AVERROR(errno != 0 ? errno : EIO);
        else hash = sha.HexDigest();
    }
    Release();
    // Only a file that is whole takes the final name; anything else leaves that name as it was.
    Problem failure;
    if (ret >= 0 && m_part.fd() >= 0) {
        const int committed = m_part.Commit(replaceExisting);
        if (committed < 0) {
            ret = AVERROR(-committed);
            failure = m_part.Failure();
        }
    }
    m_part.Discard();
    if (ret >= 0) {
        m_finishedHash = std::move(hash);
        return {};
    }
    if (!failure) return LibavProblem(Problem::Kind::Failed, Message::WriteFailed, ret).WithPath(m_outputPath);
    return failure.Because(Message::WriteFailed).WithPath(m_outputPath);
}

void Mp4Output::Abandon()
{
    Release();
    m_part.Discard();
}

void Mp4Output::Release()
{
    if (m_pFmtCtx != nullptr) {
        if ((m_pFmtCtx->flags & AVFMT_FLAG_CUSTOM_IO) != 0 && m_pFmtCtx->pb != nullptr) {
            av_freep(&m_pFmtCtx->pb->buffer);
            avio_context_free(&m_pFmtCtx->pb);
        }
        avformat_free_context(m_pFmtCtx);
    }
    // Nothing may reach the descriptor once the part file closes it.
    m_writer.Stop();
    m_pFmtCtx = nullptr;
    m_pVideoStream = nullptr;
    m_pAudioStream = nullptr;
    m_pOutFmt = nullptr;
    m_nWriteError = 0;
    m_bLengthPrefixed = false;
    m_comment.clear();
    m_source.clear();
    m_bHashFinished = false;
}

int Mp4Output::VideoStreamIndex() const { return m_pVideoStream != nullptr ? m_pVideoStream->index : -1; }
int Mp4Output::AudioStreamIndex() const { return m_pAudioStream != nullptr ? m_pAudioStream->index : -1; }

int Mp4Output::WritePacket(AVPacket* packet)
{
    m_writer.Hold(packet->buf);
    if (packet->stream_index == AudioStreamIndex()) TimeAudioPacket(packet, m_nSoundSamples, m_nSoundStart);
    int ret = av_interleaved_write_frame(m_pFmtCtx, packet);
    // A packet that only joined the interleaving queue reports success even when an earlier flush
    // of the I/O buffer failed; the context keeps that error.
    const AVIOContext* pb = m_pFmtCtx->pb;
    if (ret >= 0 && pb != nullptr && pb->error < 0) ret = pb->error;
    if (ret < 0 && m_nWriteError == 0) m_nWriteError = ret;
    return ret;
}

}  // namespace kestrel

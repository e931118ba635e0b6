#include "convert/converter.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

extern "C" {
#include <libavcodec/packet.h>
#include <libavformat/avformat.h>
}

#include "convert/video_timing.h"
#include "recording/hevc_sps.h"
#include "recording/record_reader.h"

namespace kestrel {

namespace {

struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;

// Releases a header-only output on every early way out; the normal end closes it with its trailer.
struct OutputGuard {
    Mp4Handles& handles;
    ~OutputGuard() { AbandonOutput(handles); }
};

struct EncoderGuard {
    AacEncoderState& encoder;
    ~EncoderGuard() { CloseAacEncoder(encoder); }
};

bool NamesSameFile(const RecordReader& reader, const char* path)
{
    uint64_t dev = 0;
    uint64_t ino = 0;
    struct stat st {};
    if (!reader.Identity(dev, ino) || stat(path, &st) != 0) return false;
    return static_cast<uint64_t>(st.st_dev) == dev && static_cast<uint64_t>(st.st_ino) == ino;
}

}  // namespace

void Converter::ShowStatus(const std::string& text) { m_host.SetStatusText(m_state.m_nMode.load(), text); }

void Converter::Report(ConversionResult result, std::string reason, int avError)
{
    ConversionOutcome outcome;
    outcome.result = result;
    outcome.reason = std::move(reason);
    outcome.avError = avError;
    m_host.OnOutcome(outcome);
}

int Converter::ConvertFile(const char* inputPath, const char* outputPath)
{
    if (std::strlen(outputPath) <= 4) {
        Report(ConversionResult::Refused, "output path too short");
        return -1;
    }
    AdpcmReset(m_state);

    // Declared in the reverse of the release order: output, packet, encoder, input, payload buffer.
    PayloadBuffer databuff = AllocatePayloadBuffer();
    if (!databuff) {
        Report(ConversionResult::Failed, "out of memory");
        return 0;
    }
    RecordReader reader;
    if (!reader.Open(inputPath)) {
        Report(ConversionResult::Refused, std::string("cannot open: ") + std::strerror(errno));
        return 0;
    }

    AvHead avhead;
    if (reader.ReadHeader(avhead) == 0) {
        Report(ConversionResult::Refused, "empty file");
        return 0;
    }
    if (!avhead.IsWellFormed()) {
        Report(ConversionResult::Refused, "not a recording: bad first record header");
        return 0;
    }
    if (reader.ReadPayload(databuff.get(), avhead.length()) == 0) {
        Report(ConversionResult::Refused, "not a recording: first record has no payload");
        return 0;
    }
    int isHevc = 0;
    if (avhead.type() == FRAME_H264_I) {
        std::memset(m_state.m_SpsPps, 0, sizeof m_state.m_SpsPps);
        ExtractSpsPps(databuff.get(), m_state.m_SpsPps, m_state.m_nSpsPpsSize);
        TraceF(m_host, "spsppssize = %d\n", m_state.m_nSpsPpsSize);
    } else if (avhead.type() == FRAME_H265_I) {
        isHevc = 1;
        // The muxer parses this frame's parameter sets for the track header; corrupt counts there
        // would keep it busy for minutes.
        if (!HevcParameterSetsAreSafe(databuff.get(), avhead.length())) {
            Report(ConversionResult::Refused, "not a recording: the first key frame's parameter sets are corrupt");
            return 0;
        }
    } else {
        Report(ConversionResult::Refused, "not a recording: does not begin with a video key frame");
        return 0;
    }
    int framerate = avhead.frameRate();
    if (framerate <= 0) {
        // Dividing by it would make no timestamps at all; a common camera rate keeps the video usable.
        TraceF(m_host, "framerate = %d is unusable, converting at %d fps\n", framerate, DEFAULT_FRAME_RATE);
        framerate = DEFAULT_FRAME_RATE;
    }
    reader.Rewind();

    if (NamesSameFile(reader, outputPath)) {
        Report(ConversionResult::Refused, "the output path names the recording itself");
        return 0;
    }

    EncoderGuard encoderGuard{m_state};
    PacketPtr packet;
    int openError = 0;
    if (OpenOutput(m_state, outputPath, isHevc, m_state.m_SpsPps, m_state.m_nSpsPpsSize, m_host, &openError) != 0) {
        std::string reason = std::string("could not create ") + outputPath;
        if (openError < 0) reason += ": " + AvErrorText(openError);
        Report(ConversionResult::Failed, std::move(reason), openError);
        return 0;
    }
    OutputGuard outputGuard{m_state};
    if (InitAacEncoder(m_state, m_host) != 0) {
        Report(ConversionResult::Failed, "could not open the AAC encoder");
        return 0;
    }
    AudioTrack audio(m_state, m_state, m_state, m_host);
    packet.reset(av_packet_alloc());
    if (!audio.Prepare() || !packet) {
        Report(ConversionResult::Failed, "out of memory");
        return 0;
    }

    ShowStatus(FormatText("状态: 正在转换[%s] -> [%s]", m_state.m_szInName, m_state.m_szOutName));

    const int64_t duration = VideoDuration(framerate);
    const int videoIndex = m_state.m_pVideoStream->index;
    const uint64_t total = reader.Size();
    int percent = -1;
    int64_t videonum = 0;
    bool formaterr = false;
    bool replayed = false;
    bool stopped = false;
    uint8_t* const payload = databuff.get();

    auto dispatch = [&] {
        const int type = avhead.type();
        if (IsVideoType(type)) {
            AVPacket* pkt = packet.get();
            pkt->stream_index = videoIndex;
            pkt->pts = VideoPts(videonum, framerate);
            ++videonum;
            pkt->dts = pkt->pts;
            pkt->duration = duration;
            pkt->flags = IsKeyFrameType(type) ? AV_PKT_FLAG_KEY : 0;
            pkt->data = payload;
            pkt->size = static_cast<int>(avhead.length());
            WritePacket(m_state, pkt);
        } else if (type == FRAME_G711A || type == FRAME_ADPCM) {
            audio.EncodeAudioRecord(avhead, payload, packet.get());
        }
    };

    for (;;) {
        if (m_state.m_bRunning.load() == 0) {
            stopped = true;
            break;
        }
        if (reader.AtEnd() || reader.ReadHeader(avhead) == 0) break;
        if (!avhead.IsWellFormed()) {
            formaterr = true;
            break;
        }
        if (reader.ReadPayload(payload, avhead.length()) == 0) break;
        dispatch();
        if (!replayed) {
            // By design the video track starts with the first key frame twice; later frames follow one
            // frame period late.
            replayed = true;
            if (m_state.m_nWriteError == 0) dispatch();
        }
        // Nothing more can reach a file that refused bytes (full disk, removed drive).
        if (m_state.m_nWriteError != 0) break;
        if (total > 0) {
            const int now = static_cast<int>(reader.Position() * 100 / total);
            if (now != percent) {
                percent = now;
                m_host.OnProgress(reader.Position(), total);
            }
        }
    }

    TraceF(m_host, "totolnum = %d\n", static_cast<int>(videonum));
    ConversionOutcome outcome;
    outcome.videoPackets = videonum;
    outcome.audioPackets = audio.PacketsWritten();
    const double videoSeconds = videonum > 0 ? static_cast<double>(VideoPts(videonum - 1, framerate) + duration) / 1e6 : 0;
    outcome.mediaSeconds = std::max(videoSeconds, static_cast<double>(outcome.audioPackets) * 1024 / 8000);
    outcome.stopped = stopped;
    outcome.result = formaterr ? ConversionResult::FormatError : ConversionResult::Converted;

    const int packetError = m_state.m_nWriteError;
    const int closeError = CloseOutput(m_state);
    packet.reset();
    CloseAacEncoder(m_state);
    reader.Close();
    databuff.reset();

    // A file that lost packets or its trailer is not finished, whatever else the loop met.
    const int writeError = packetError < 0 ? packetError : closeError;
    if (writeError < 0) {
        TraceF(m_host, "Error occurred when writing output file: %d %s", writeError, AvErrorText(writeError).c_str());
        outcome.result = ConversionResult::Failed;
        outcome.reason = AvErrorText(writeError);
        outcome.avError = writeError;
        outcome.writeFailed = true;
        ShowStatus(FormatText("状态: [%s] -> [%s] 转换失败", m_state.m_szInName, m_state.m_szOutName));
    } else if (formaterr) {
        ShowStatus(FormatText("状态: 检测到 [%s] 格式不正确, 无法转换", inputPath));
    } else {
        ShowStatus(FormatText("状态: [%s] -> [%s] 转换完成", m_state.m_szInName, m_state.m_szOutName));
    }
    m_host.OnOutcome(outcome);
    return 0;
}

}  // namespace kestrel

#include "convert/conversion.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

extern "C" {
#include <libavcodec/packet.h>
#include <libavutil/buffer.h>
#include <libavutil/error.h>
}

#include "convert/first_frame.h"
#include "convert/frame_pool.h"
#include "convert/packet_order.h"
#include "convert/naming.h"
#include "convert/video_timing.h"
#include "mp4out/nal_units.h"
#include "mp4out/part_file.h"
#include "recording/clip_plan.h"
#include "recording/resync.h"

namespace kestrel {

namespace {

struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;

struct BufferUnref {
    void operator()(AVBufferRef* b) const { av_buffer_unref(&b); }
};
using BufferPtr = std::unique_ptr<AVBufferRef, BufferUnref>;

bool NamesSameFile(const RecordReader& reader, const std::string& path)
{
    uint64_t dev = 0;
    uint64_t ino = 0;
    struct stat st {};
    if (!reader.Identity(dev, ino) || stat(path.c_str(), &st) != 0) return false;
    return static_cast<uint64_t>(st.st_dev) == dev && static_cast<uint64_t>(st.st_ino) == ino;
}

}  // namespace

bool OutputPathTooShort(const std::string& outputPath) { return std::strlen(outputPath.c_str()) <= 4; }

// Declared in the reverse of the release order: the current frame, the audio track's buffers, the
// packet order and its encoding thread, the output (with its trailer, or abandoned), the packet,
// the encoder, the frame pool, the input, the payload buffer.
struct Conversion::Resources {
    PayloadBuffer databuff;  // the first record, and every record that is not video
    RecordReader reader;
    FramePool frames;  // outlives the packet order and the output, which hold its buffers
    AacEncoder encoder;
    PacketPtr packet;
    Mp4Output output;
    std::optional<PacketOrder> order;
    std::optional<AudioTrack> audio;
    // The current video record's payload: in the block it was read ahead into, or read straight
    // into a buffer of its own; libavformat and the file writes share it without copying it.
    BufferPtr frame;
    uint8_t* frameData = nullptr;
    size_t frameSize = 0;
    std::vector<NalUnit> nals;  // of the current frame, when the output takes length-prefixed ones

    AvHead avhead;
    int framerate = DEFAULT_FRAME_RATE;
    int64_t duration = 0;
    int64_t videonum = 0;
    int64_t records = 0;       // read by the loop, the malformed one included
    int64_t videoRecords = 0;  // video records read by the loop
    bool formaterr = false;
    bool replayed = false;
    bool awaitKeyFrame = false;  // after a damaged stretch
    ClipPlan clip;                // for a clip: its span
    int64_t audioPos = 0;         // audio samples of the records read so far
    int64_t recordSample = 0;     // where the current record's samples begin
    size_t nextInput = 0;         // of the joined recordings
    int percent = -1;
};

Conversion::Conversion(ConversionRequest request, ConverterHost& host)
    : m_request(std::move(request)),
      m_inName(CutDisplayName(m_request.inName)),
      m_outName(CutDisplayName(m_request.outName)),
      m_host(host)
{
}

Conversion::~Conversion() = default;

void Conversion::ShowStatus(const std::string& text) { m_host.SetStatusText(m_request.mode, text); }

void Conversion::End(ConversionResult result, std::string reason, int avError)
{
    m_outcome.result = result;
    m_outcome.reason = std::move(reason);
    m_outcome.avError = avError;
    m_resources.reset();
}

ConversionOutcome Conversion::Run()
{
    m_outcome = ConversionOutcome{};
    if (OutputPathTooShort(m_request.outputPath)) {
        End(ConversionResult::Refused, "output path too short");
        return m_outcome;
    }
    m_resources = std::make_unique<Resources>();
    if (Probe() && OpenOutputs()) {
        ShowStatus(FormatText("状态: 正在转换[%s] -> [%s]", m_inName.c_str(), m_outName.c_str()));
        RunRecords();
        Finish();
    }
    return m_outcome;
}

// The first record decides whether there is anything to convert; nothing is written before it has.
bool Conversion::Probe()
{
    Resources& p = *m_resources;
    p.databuff = AllocatePayloadBuffer();
    if (!p.databuff) {
        End(ConversionResult::Failed, "out of memory");
        return false;
    }
    std::string why;
    p.reader.EnableReadAhead();
    if (!p.reader.Open(m_request.inputPath.c_str(), &why)) {
        End(ConversionResult::Refused, std::move(why));
        return false;
    }
    std::string refusal = ProbeFirstRecord(p.reader, p.databuff.get(), m_recording);
    if (m_recording.firstType == FRAME_H264_I) TraceF(m_host, "spsppssize = %d\n", m_recording.spsPpsSize);
    if (!refusal.empty()) {
        End(ConversionResult::Refused, std::move(refusal));
        return false;
    }
    p.framerate = m_recording.frameRate;
    if (p.framerate <= 0) {
        // Dividing by it would make no timestamps at all; a common camera rate keeps the video usable.
        TraceF(m_host, "framerate = %d is unusable, converting at %d fps\n", p.framerate, DEFAULT_FRAME_RATE);
        p.framerate = DEFAULT_FRAME_RATE;
    }
    p.duration = VideoDuration(p.framerate);
    // A recording whose first picture no decoder can show would give an MP4 that no player opens.
    int width = 0;
    int height = 0;
    refusal = FirstKeyFrameProblem(VideoConfigOf(m_recording), p.databuff.get(), m_recording.firstLength, &width, &height);
    if (!refusal.empty()) {
        End(ConversionResult::Refused, std::move(refusal));
        return false;
    }
    if (!CheckJoined(width, height)) return false;
    if (!PlaceStart()) return false;
    if (NamesSameFile(p.reader, m_request.outputPath)) {
        End(ConversionResult::Refused, "the output path names the recording itself");
        return false;
    }
    return true;
}

bool Conversion::PlaceStart()
{
    Resources& p = *m_resources;
    if (!m_request.clip) {
        p.reader.Rewind();
        return true;
    }
    std::string refusal = PlanClip(p.reader, p.framerate, m_request.clipFrom, m_request.clipTo, p.clip);
    if (!refusal.empty()) {
        End(ConversionResult::Refused, std::move(refusal));
        return false;
    }
    p.reader.SeekTo(p.clip.startOffset);
    p.replayed = true;  // a clip plays from its first frame once
    p.videoRecords = p.clip.firstFrame;
    p.audioPos = p.clip.samplesBefore;
    return true;
}

std::string Conversion::JoinProblem(const std::string& path, int width, int height)
{
    Resources& p = *m_resources;
    const std::string first = LastComponent(m_request.inputPath);
    RecordReader reader;
    RecordingInfo info;
    std::string why;
    if (!reader.Open(path.c_str(), &why)) return why;
    why = ProbeFirstRecord(reader, p.databuff.get(), info);
    int w = 0;
    int h = 0;
    if (why.empty()) why = FirstKeyFrameProblem(VideoConfigOf(info), p.databuff.get(), info.firstLength, &w, &h);
    if (!why.empty()) return why;
    if (info.isHevc != m_recording.isHevc)
        return std::string(info.isHevc ? "H.265" : "H.264") + " where " + first + " is " + (info.isHevc ? "H.264" : "H.265");
    if (w != width || h != height)
        return "pictures of " + std::to_string(w) + "x" + std::to_string(h) + " where " + first + " has " +
               std::to_string(width) + "x" + std::to_string(height);
    const int rate = info.frameRate > 0 ? info.frameRate : DEFAULT_FRAME_RATE;
    if (rate != p.framerate) return std::to_string(rate) + " fps where " + first + " has " + std::to_string(p.framerate);
    if (NamesSameFile(reader, m_request.outputPath)) return "the output path names it";
    return "";
}

bool Conversion::CheckJoined(int width, int height)
{
    for (const std::string& path : m_request.joined) {
        std::string why = JoinProblem(path, width, height);
        if (!why.empty()) {
            End(ConversionResult::Refused, "cannot join " + LastComponent(path) + ": " + why);
            return false;
        }
    }
    return true;
}

bool Conversion::OpenNextInput()
{
    Resources& p = *m_resources;
    if (p.nextInput >= m_request.joined.size()) return false;
    const std::string& path = m_request.joined[p.nextInput++];
    // Its first record was checked before anything was written; reading it again may still fail.
    return p.reader.Open(path.c_str());
}

bool Conversion::OpenOutputs()
{
    Resources& p = *m_resources;
    const VideoConfig video = VideoConfigOf(m_recording);
    int openError = 0;
    p.output.SetFaststart(m_request.faststart);
    if (p.output.Open(m_request.outputPath.c_str(), video, m_host, &openError) != 0) {
        std::string reason = "could not create " + m_request.outputPath;
        if (openError < 0) reason += ": " + AvErrorText(openError);
        End(ConversionResult::Failed, std::move(reason), openError);
        return false;
    }
    if (p.encoder.Open(m_host) != 0) {
        End(ConversionResult::Failed, "could not open the AAC encoder");
        return false;
    }
    p.packet.reset(av_packet_alloc());
    if (!p.packet) {
        End(ConversionResult::Failed, "out of memory");
        return false;
    }
    p.order.emplace(p.output, p.encoder);
    p.audio.emplace(p.encoder, *p.order, m_host);
    p.audio->HandFramesTo(&*p.order);
    if (!p.audio->Prepare() || !p.order->Start()) {
        End(ConversionResult::Failed, "out of memory");
        return false;
    }
    return true;
}

void Conversion::RunRecords()
{
    Resources& p = *m_resources;
    for (;;) {
        if (m_request.stop != nullptr && m_request.stop->load()) {
            m_outcome.stopped = true;
            break;
        }
        if (!NextRecord()) {
            // A joined recording follows on; the one before ended or met a malformed record.
            if (!m_outcome.stopped && p.order->WriteError() == 0 && OpenNextInput()) continue;
            break;
        }
        Dispatch();
        if (!p.replayed) {
            // By design the video track starts with the first key frame twice; later frames follow one
            // frame period late.
            p.replayed = true;
            if (p.order->WriteError() == 0) Dispatch();
        }
        // Nothing more can reach a file that refused bytes (full disk, removed drive).
        if (p.order->WriteError() != 0) break;
        if (p.videoRecords >= p.clip.endFrame && p.audioPos >= p.clip.endSample) break;  // the clip is whole
        ReportProgress();
    }
}

bool Conversion::NextRecord()
{
    Resources& p = *m_resources;
    for (;;) {
        const uint64_t offset = p.reader.Position();
        if (p.reader.AtEnd() || p.reader.ReadHeader(p.avhead) == 0) return false;
        ++p.records;
        if (p.avhead.IsWellFormed()) break;
        // Salvaging goes on where whole records start again; false when none do.
        if (m_request.salvage) {
            if (SkipDamage(offset)) continue;
            return false;
        }
        p.formaterr = true;
        m_outcome.malformedRecord = p.records;
        m_outcome.malformedOffset = offset;
        m_outcome.malformedSeconds = static_cast<double>(p.videoRecords) / p.framerate;
        return false;
    }
    if (IsVideoType(p.avhead.type())) ++p.videoRecords;
    p.recordSample = p.audioPos;
    p.audioPos += AudioSamplesOf(p.avhead);
    const uint32_t length = p.avhead.length();
    if (!IsVideoType(p.avhead.type())) return p.reader.ReadPayload(p.databuff.get(), length) != 0;
    p.frameSize = length;
    // Where the frame lies whole in what was read ahead, the packet refers to it there.
    p.frame.reset(p.reader.TakePayload(length, &p.frameData));
    if (!p.frame) {
        p.frame.reset(p.frames.Get(length + PAYLOAD_PADDING));
        if (!p.frame) {
            p.order->Fail(AVERROR(ENOMEM));
            return false;
        }
        std::memset(p.frame->data + length, 0, PAYLOAD_PADDING);
        p.frameData = p.frame->data;
        if (p.reader.ReadPayload(p.frame->data, length) == 0) return false;
    }
    return !p.output.TakesLengthPrefixed() || PrefixLengths();
}

// Once per frame, so that the first key frame, which is written twice, is rewritten once.
bool Conversion::PrefixLengths()
{
    Resources& p = *m_resources;
    FindNalUnits(p.frameData, p.frameSize, p.nals);
    // A frame without a start code holds no NAL unit. The muxer gave it a sample of no bytes,
    // which no reader shows; a packet of no bytes it drops, and the frames after keep their times.
    if (p.nals.empty()) {
        p.frameSize = 0;
        return true;
    }
    // The frame's bytes are this frame's alone, in a block read ahead or in its own buffer.
    if (LengthsFitInPlace(p.nals)) {
        WriteLengthsInPlace(p.frameData, p.nals);
        return true;
    }
    const size_t size = LengthPrefixedSize(p.nals);
    BufferPtr rewritten(p.frames.Get(size + PAYLOAD_PADDING));
    if (!rewritten) {
        p.order->Fail(AVERROR(ENOMEM));
        return false;
    }
    WriteLengthPrefixed(p.frameData, p.nals, rewritten->data);
    std::memset(rewritten->data + size, 0, PAYLOAD_PADDING);
    p.frame = std::move(rewritten);
    p.frameData = p.frame->data;
    p.frameSize = size;
    return true;
}

bool Conversion::SkipDamage(uint64_t offset)
{
    Resources& p = *m_resources;
    const uint64_t next = FindNextRecord(p.reader, offset);
    DamagedStretch damage;
    damage.offset = offset;
    damage.length = next - offset;
    damage.recordedSeconds = static_cast<double>(p.videoRecords) / p.framerate;
    m_outcome.damaged.push_back(damage);
    TraceF(m_host, "damaged stretch at %llu, %llu bytes skipped\n", static_cast<unsigned long long>(offset),
           static_cast<unsigned long long>(damage.length));
    // The frames up to the next key frame refer to pictures that were lost with the damage.
    p.awaitKeyFrame = true;
    return next < p.reader.Size() && p.reader.SeekTo(next);
}

void Conversion::Dispatch()
{
    Resources& p = *m_resources;
    const int type = p.avhead.type();
    if (IsVideoType(type) && p.awaitKeyFrame && !IsKeyFrameType(type)) {
        ++m_outcome.damaged.back().framesSkipped;
        return;
    }
    if (IsKeyFrameType(type)) p.awaitKeyFrame = false;
    if (IsVideoType(type)) {
        if (p.videoRecords <= p.clip.endFrame) WriteVideo();
        return;
    }
    if (type != FRAME_G711A && type != FRAME_ADPCM) return;
    // Only the samples within the clip's span; without a clip, the span is everything.
    const int64_t begin = std::max(p.recordSample, p.clip.startSample);
    const int64_t end = std::min(p.audioPos, p.clip.endSample);
    if (begin >= end) return;
    p.audio->TrimNextRecord(begin - p.recordSample, end - begin);
    p.audio->EncodeAudioRecord(p.avhead, p.databuff.get(), p.packet.get());
}

void Conversion::WriteVideo()
{
    Resources& p = *m_resources;
    AVPacket* pkt = p.packet.get();
    pkt->stream_index = p.output.VideoStreamIndex();
    pkt->pts = VideoPts(p.videonum, p.framerate);
    ++p.videonum;
    pkt->dts = pkt->pts;
    pkt->duration = p.duration;
    pkt->flags = IsKeyFrameType(p.avhead.type()) ? AV_PKT_FLAG_KEY : 0;
    pkt->buf = av_buffer_ref(p.frame.get());
    if (pkt->buf == nullptr) {
        p.order->Fail(AVERROR(ENOMEM));
        return;
    }
    pkt->data = p.frameData;
    pkt->size = static_cast<int>(p.frameSize);
    p.order->WritePacket(pkt);
}

void Conversion::ReportProgress()
{
    Resources& p = *m_resources;
    const uint64_t total = p.reader.Size();
    if (total == 0) return;
    const int now = static_cast<int>(p.reader.Position() * 100 / total);
    if (now == p.percent) return;
    p.percent = now;
    // The video's time alone, counted on this thread; the sound follows it closely.
    m_host.OnProgressReport({p.reader.Position(), total, static_cast<double>(p.videonum) / p.framerate});
}

void Conversion::Finish()
{
    Resources& p = *m_resources;
    if (p.order->WriteError() == 0) p.audio->Flush(p.packet.get());
    p.order->Finish();
    // What reached libavformat: after a failed write the rest was not handed on.
    const int64_t videonum = p.order->VideoPacketsWritten();
    TraceF(m_host, "totolnum = %d\n", static_cast<int>(videonum));
    m_outcome.videoPackets = videonum;
    m_outcome.audioPackets = p.order->AudioPacketsWritten();
    const double videoSeconds =
        videonum > 0 ? static_cast<double>(VideoPts(videonum - 1, p.framerate) + p.duration) / 1e6 : 0;
    m_outcome.mediaSeconds = std::max(videoSeconds, static_cast<double>(p.audio->SamplesIn()) / 8000);
    m_outcome.bytesRead = p.reader.Position();
    m_outcome.totalBytes = p.reader.Size();
    m_outcome.result = p.formaterr ? ConversionResult::FormatError : ConversionResult::Converted;

    if (m_outcome.stopped && videonum == 0) {
        // Stopped before its first frame: an empty MP4 would only replace what the name held.
        p.output.Abandon();
        m_resources.reset();
        return;
    }
    // A packet that never reached libavformat (memory ran short) fails the file as a write would.
    const int lost = p.order->WriteError();
    if (lost < 0) p.output.Abandon();
    const int writeError = lost < 0 ? lost : p.output.Finish();
    m_resources.reset();

    // A file that lost packets or its trailer is not finished, whatever else the loop met.
    if (writeError < 0) {
        TraceF(m_host, "Error occurred when writing output file: %d %s", writeError, AvErrorText(writeError).c_str());
        m_outcome.result = ConversionResult::Failed;
        m_outcome.reason = AvErrorText(writeError);
        m_outcome.avError = writeError;
        m_outcome.writeFailed = true;
        ShowStatus(FormatText("状态: [%s] -> [%s] 转换失败", m_inName.c_str(), m_outName.c_str()));
        return;
    }
    m_outcome.written = true;
    if (m_outcome.result == ConversionResult::FormatError)
        ShowStatus(FormatText("状态: 检测到 [%s] 格式不正确, 无法转换", m_request.inputPath.c_str()));
    else
        ShowStatus(FormatText("状态: [%s] -> [%s] 转换完成", m_inName.c_str(), m_outName.c_str()));
}

}  // namespace kestrel

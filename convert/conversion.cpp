#include "convert/conversion.h"

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <deque>

extern "C" {
#include <libavcodec/packet.h>
#include <libavutil/buffer.h>
#include <libavutil/error.h>
}

#include "convert/audio_feed.h"
#include "convert/first_frame.h"
#include "convert/frame_pool.h"
#include "convert/packet_order.h"
#include "convert/naming.h"
#include "convert/video_timing.h"
#include "mp4out/nal_units.h"
#include "mp4out/part_file.h"
#include "mp4out/source_tag.h"
#include "platform/files.h"

namespace kestrel {

namespace {

constexpr std::chrono::milliseconds PROGRESS_INTERVAL{50};

struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;

bool NamesSameFile(const RecordReader& reader, const std::string& path)
{
    platform::FileInfo open;
    platform::FileInfo named;
    return reader.Identity(open) && platform::PathInfo(path, named, true) == 0 && named.SameFile(open);
}

std::vector<std::string> InputsOf(const ConversionRequest& request)
{
    std::vector<std::string> inputs{request.inputPath};
    inputs.insert(inputs.end(), request.joined.begin(), request.joined.end());
    return inputs;
}

ConversionResult ResultOf(const Problem& problem)
{
    switch (problem.kind) {
    case Problem::Kind::ReadError: return ConversionResult::ReadError;
    case Problem::Kind::Failed: return ConversionResult::Failed;
    case Problem::Kind::Refused:
    case Problem::Kind::None: break;
    }
    return ConversionResult::Refused;
}

}  // namespace

bool OutputPathTooShort(const std::string& outputPath) { return std::strlen(outputPath.c_str()) <= 4; }

// Declared in the reverse of the release order: the current frame, the audio track's buffers, the
// packet order and its encoding thread, the output (with its trailer, or abandoned), the packet,
// the encoder, the frame pool, the inputs with the payload buffer.
struct Conversion::Resources {
    explicit Resources(const ConversionRequest& request)
        : source(InputsOf(request), RecordSourceOptions{.salvage = request.salvage, .readAhead = true, .stop = request.stop, .hash = true})
    {
    }
    RecordSource source;
    FramePool frames;  // outlives the packet order and the output, which hold its buffers
    AacEncoder encoder;
    PacketPtr packet;
    Mp4Output output;
    std::optional<PacketOrder> order;
    std::optional<AudioTrack> audio;
    AudioRecordDecoder decoder;  // its ADPCM state starts at -1, -1 for each conversion
    // The current video record's payload: in the block it was read ahead into, or read straight
    // into a buffer of its own; libavformat and the file writes share it without copying it.
    BufferRef frame;
    uint8_t* frameData = nullptr;
    size_t frameSize = 0;
    std::vector<NalUnit> nals;  // of the current frame, when the output takes length-prefixed ones
    // Sound records decoded, in order, until the timeline places them; taken: samples gone out.
    struct HeldSound {
        std::vector<int16_t> pcm;
        size_t taken = 0;
    };
    std::deque<HeldSound> sound;
    std::vector<std::vector<int16_t>> spareSound;
};

Conversion::Conversion(ConversionRequest request, ConverterHost& host)
    : m_request(std::move(request)),
      m_inName(CutDisplayName(m_request.inName)),
      m_outName(CutDisplayName(m_request.outName)),
      m_host(host)
{
}

Conversion::~Conversion() = default;

void Conversion::ShowStatus(const std::string& text) { m_host.SetStatusText(static_cast<int>(m_request.mode), text); }

void Conversion::End(const Problem& problem)
{
    if (problem.kind == Problem::Kind::ReadError) {
        m_outcome.readErrorOffset = problem.offset;
        m_outcome.readErrno = problem.error;
    }
    m_outcome.result = ResultOf(problem);
    m_outcome.problem = problem;
    m_resources.reset();
}

ConversionOutcome Conversion::Run()
{
    m_outcome = ConversionOutcome{};
    m_loop = LoopState{};
    if (OutputPathTooShort(m_request.outputPath)) {
        End(Problem::Refusal(Message::OutputPathTooShort));
        return m_outcome;
    }
    m_resources = std::make_unique<Resources>(m_request);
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
    const Problem problem = p.source.Open(m_recording);
    if (m_recording.firstType == FRAME_H264_I) TraceF(m_host, "spsppssize = %d\n", m_recording.spsPpsSize);
    if (problem) {
        End(problem);
        return false;
    }
    m_loop.framerate = p.source.FrameRate();
    if (p.source.FrameRateWasUnusable())
        TraceF(m_host, "framerate = %d is unusable, converting at %d fps\n", m_recording.frameRate, m_loop.framerate);
    m_loop.duration = VideoDuration(m_loop.framerate);
    m_loop.sound.emplace(m_loop.framerate, m_request.joined.size() + 1);
    // A recording whose first picture no decoder can show would give an MP4 that no player opens.
    int width = 0;
    int height = 0;
    if (const Problem undecodable =
            CheckFirstKeyFrame(VideoConfigOf(m_recording), p.source.Payload(), m_recording.firstLength, &width, &height)) {
        End(undecodable);
        return false;
    }
    if (!CheckJoined(width, height)) return false;
    if (!PlaceStart()) return false;
    if (NamesSameFile(p.source.Reader(), m_request.outputPath)) {
        End(Problem::Refusal(Message::OutputNamesRecording));
        return false;
    }
    if (HoldsRecording(m_request.outputPath)) {
        End(Problem::Refusal(Message::OutputHoldsRecording));
        return false;
    }
    return true;
}

bool Conversion::PlaceStart()
{
    if (!m_request.clip) return true;
    RecordSource planner({m_request.inputPath}, RecordSourceOptions{.headersOnly = true, .stop = m_request.stop});
    RecordingInfo info;
    if (const Problem problem = planner.Open(info)) {
        End(problem);
        return false;
    }
    if (const Problem problem = PlanClip(planner, m_request.clipFrom, m_request.clipTo, m_loop.clip)) {
        End(problem);
        return false;
    }
    if (!CheckClipStart(planner)) return false;
    // Read from the start all the same: where the sound goes depends on every record before it,
    // and the hash reads those bytes anyway.
    m_loop.replayed = true;  // a clip plays from its first frame once
    return true;
}

bool Conversion::CheckClipStart(const RecordSource& planner)
{
    const ClipPlan& clip = m_loop.clip;
    if (clip.startOffset == 0) return true;
    std::vector<uint8_t> frame(clip.startLength + PAYLOAD_PADDING, 0);
    int error = 0;
    planner.Reader().PeekAt(clip.startOffset + AVHEAD_SIZE, frame.data(), clip.startLength, &error);
    if (error != 0) {
        End(Problem::Read(error, clip.startOffset));
        return false;
    }
    VideoConfig video = VideoConfigOf(m_recording);
    Problem problem = CheckFirstKeyFrame(video, frame.data(), clip.startLength);
    if (problem.kind == Problem::Kind::Refused && m_recording.isHevc) {
        // The payload buffer still holds record 0, whose parameter sets then configure the track.
        m_hevcParameterSets = HevcParameterSets(m_resources->source.Payload(), m_recording.firstLength);
        video.extradata = m_hevcParameterSets.data();
        video.extradataSize = static_cast<int>(m_hevcParameterSets.size());
        if (!m_hevcParameterSets.empty()) problem = CheckFirstKeyFrame(video, frame.data(), clip.startLength);
    }
    if (!problem) {
        frame.resize(clip.startLength);
        m_clipKeyFrame = std::move(frame);
        return true;
    }
    if (problem.message == Message::KeyFrameUndecodable) problem.message = Message::ClipKeyFrameUndecodable;
    End(problem);
    return false;
}

Problem Conversion::JoinProblem(const std::string& path, int width, int height)
{
    RecordSource joined({path}, RecordSourceOptions{});
    RecordingInfo info;
    if (Problem problem = joined.Open(info)) return problem;
    int w = 0;
    int h = 0;
    if (Problem problem = CheckFirstKeyFrame(VideoConfigOf(info), joined.Payload(), info.firstLength, &w, &h)) return problem;
    Problem why;
    if (info.isHevc != m_recording.isHevc) {
        why = Problem::Refusal(info.isHevc ? Message::JoinedIsHevc : Message::JoinedIsH264);
    } else if (w != width || h != height) {
        why = Problem::Refusal(Message::JoinedSizeDiffers);
        why.numbers = {w, h, width, height};
    } else if (joined.FrameRate() != m_loop.framerate) {
        why = Problem::Refusal(Message::JoinedRateDiffers);
        why.numbers = {joined.FrameRate(), m_loop.framerate, 0, 0};
    } else if (NamesSameFile(joined.Reader(), m_request.outputPath)) {
        why = Problem::Refusal(Message::JoinedIsOutput);
    }
    why.name = LastComponent(m_request.inputPath);
    return why;
}

bool Conversion::CheckJoined(int width, int height)
{
    for (const std::string& path : m_request.joined) {
        if (const Problem problem = JoinProblem(path, width, height)) {
            End(problem.Because(Message::CannotJoin).WithPath(LastComponent(path)));
            return false;
        }
    }
    return true;
}

bool Conversion::OpenOutputs()
{
    Resources& p = *m_resources;
    VideoConfig video = VideoConfigOf(m_recording);
    if (!m_hevcParameterSets.empty()) {
        video.extradata = m_hevcParameterSets.data();
        video.extradataSize = static_cast<int>(m_hevcParameterSets.size());
    }
    if (m_recording.isHevc) {
        // The frame the loop writes first, still as it was read.
        const bool clipped = !m_clipKeyFrame.empty();
        video.firstFrame = clipped ? m_clipKeyFrame.data() : p.source.Payload();
        video.firstFrameSize = static_cast<int>(clipped ? m_clipKeyFrame.size() : m_recording.firstLength);
    }
    p.output.SetFaststart(m_request.faststart);
    const Problem opened = p.output.Open(m_request.outputPath.c_str(), video, m_host);
    m_clipKeyFrame = {};  // the track header holds what it gave
    if (opened) {
        End(opened);
        return false;
    }
    if (p.encoder.Open(m_host) != 0) {
        End(Problem::Failure(Message::AacOpenFailed));
        return false;
    }
    p.packet.reset(av_packet_alloc());
    if (!p.packet) {
        End(Problem::OutOfMemory());
        return false;
    }
    p.order.emplace(p.output, p.encoder);
    p.audio.emplace(p.encoder, *p.order, m_host);
    p.audio->HandFramesTo(&*p.order);
    if (!p.audio->Prepare()) {
        End(Problem::OutOfMemory());
        return false;
    }
    if (!p.order->Start()) {
        End(Problem::Failure(Message::CannotStartThread, EAGAIN));
        return false;
    }
    // Video payloads that are not read ahead whole go straight into buffers the packets can share.
    p.source.SetFrameBuffers([&p](size_t size) { return p.frames.Get(size); });
    return true;
}

void Conversion::RunRecords()
{
    Resources& p = *m_resources;
    LoopState& s = m_loop;
    for (;;) {
        if (m_request.stop != nullptr && m_request.stop->load()) {
            m_outcome.stopped = true;
            break;
        }
        if (!NextRecord()) break;
        PlaceSound();
        Dispatch();
        if (!s.replayed) {
            // By design the video track starts with the first key frame twice; later frames follow one
            // frame period late.
            s.replayed = true;
            if (p.order->WriteError() == 0) Dispatch();
        }
        // Nothing more can reach a file that refused bytes (full disk, removed drive).
        if (p.order->WriteError() != 0) break;
        if (s.videoRecords >= s.clip.endFrame && s.sound->SoundEnd() >= s.clip.endSample) break;  // the clip is whole
        ReportProgress(p.source.Reader().Position());
    }
}

void Conversion::NoteMalformed(const RecordEvent& e)
{
    m_loop.formaterr = true;
    // The first one is reported; a join goes on with its next input.
    if (m_outcome.malformedRecord > 0) return;
    m_outcome.malformedRecord = e.number;
    m_outcome.malformedOffset = e.offset;
    m_outcome.malformedSeconds = m_resources->source.InputSeconds(e.videoBefore);
    m_outcome.malformedInput = e.input;
}

void Conversion::NoteDamage(const RecordEvent& e)
{
    DamagedStretch damage;
    damage.offset = e.offset;
    damage.length = e.length;
    damage.recordedSeconds = m_resources->source.InputSeconds(e.videoBefore);
    damage.readErrno = e.error;
    damage.unreadableOffset = e.unreadableOffset;
    damage.unreadableLength = e.unreadableLength;
    damage.input = e.input;
    m_outcome.damaged.push_back(damage);
    TraceF(m_host, "damaged stretch at %llu, %llu bytes skipped\n", static_cast<unsigned long long>(e.offset),
           static_cast<unsigned long long>(e.length));
    // The frames up to the next key frame refer to pictures that were lost with the damage.
    m_loop.awaitKeyFrame = true;
    m_loop.sound->Damaged();
}

bool Conversion::NextRecord()
{
    Resources& p = *m_resources;
    LoopState& s = m_loop;
    for (;;) {
        RecordEvent& e = p.source.Next();
        switch (e.kind) {
        case RecordEventKind::Record:
            break;
        case RecordEventKind::Malformed:
            NoteMalformed(e);
            ApplySound(s.sound->InputEnded(e.input + 1 < p.source.InputCount()));
            continue;
        case RecordEventKind::Damaged:
            // A stop cut the search for whole records short: the stretch's end is not known.
            if (m_request.stop != nullptr && m_request.stop->load()) {
                m_outcome.stopped = true;
                return false;
            }
            NoteDamage(e);
            continue;
        case RecordEventKind::InputEnded:
            ApplySound(s.sound->InputEnded(e.input + 1 < p.source.InputCount()));
            continue;
        case RecordEventKind::ReadError:
            if (e.error == ENOMEM) {
                p.order->Fail(AVERROR(ENOMEM));
                return false;
            }
            m_outcome.readErrno = e.error;
            m_outcome.readErrorOffset = e.offset;
            m_outcome.readErrorInput = e.input;
            return false;
        case RecordEventKind::End:
            return false;
        }
        s.record = &e;
        const AvHead& head = e.head;
        if (IsVideoType(head.type())) ++s.videoRecords;
        if (!IsVideoType(head.type())) return true;
        p.frameSize = head.length();
        p.frameData = e.data;
        p.frame = std::move(e.frame);
        if (p.output.TakesLengthPrefixed()) return PrefixLengths();
        // The muxer rewrites the frame itself; one without any NAL unit it would keep as a sample
        // of no bytes (a sync sample, where its record says key frame).
        FindNalUnits(p.frameData, p.frameSize, p.nals);
        if (p.nals.empty()) p.frameSize = 0;
        return true;
    }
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
        if (FileHash* hash = m_loop.record->hash) {
            for (const NalUnit& nal : p.nals) {
                const size_t at = nal.start - 4;
                hash->Changing(p.frameData + at, 4, m_loop.record->dataOffset + at);
            }
        }
        WriteLengthsInPlace(p.frameData, p.nals);
        return true;
    }
    const size_t size = LengthPrefixedSize(p.nals);
    BufferRef rewritten(p.frames.Get(size + PAYLOAD_PADDING));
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

void Conversion::Dispatch()
{
    LoopState& s = m_loop;
    const AvHead& head = s.record->head;
    const int type = head.type();
    if (!IsVideoType(type)) return;  // the sound went to the timeline
    if (s.videoRecords <= s.clip.firstFrame) return;  // before a clip's first frame
    if (s.awaitKeyFrame && !IsKeyFrameType(type)) {
        ++m_outcome.damaged.back().framesSkipped;
        // The frames left out keep their time, so the picture after them plays with its sound.
        ++s.videonum;
        return;
    }
    if (IsKeyFrameType(type)) s.awaitKeyFrame = false;
    if (s.videoRecords <= s.clip.endFrame) WriteVideo();
}

void Conversion::PlaceSound()
{
    Resources& p = *m_resources;
    LoopState& s = m_loop;
    const AvHead& head = s.record->head;
    if (IsVideoType(head.type())) {
        // Once per frame, the first key frame too, however often it is written.
        ApplySound(s.sound->Frame());
        return;
    }
    if (head.type() != FRAME_G711A && head.type() != FRAME_ADPCM) return;
    std::vector<int16_t> pcm;
    if (!p.spareSound.empty()) {
        pcm = std::move(p.spareSound.back());
        p.spareSound.pop_back();
    }
    DecodeAudioRecord(p.decoder, head, s.record->data, pcm);
    if (pcm.empty()) return;
    const auto samples = static_cast<int64_t>(pcm.size());
    p.sound.push_back({std::move(pcm), 0});
    ApplySound(s.sound->Sound(samples));
    if (head.type() == FRAME_ADPCM)
        TraceF(m_host, "adpcm [%u] -> pcm [%lld], pcmsize = %d\n", head.length(), static_cast<long long>(2 * samples), p.audio->PendingBytes());
}

void Conversion::ApplySound(const std::vector<SoundStep>& steps)
{
    Resources& p = *m_resources;
    for (const SoundStep& step : steps) {
        if (step.kind == SoundStep::Kind::Silence) {
            KeepSound(nullptr, step.at, step.samples, -1);
            continue;
        }
        int64_t at = step.at;
        for (int64_t left = step.samples; left > 0 && !p.sound.empty();) {
            Resources::HeldSound& held = p.sound.front();
            const int64_t size = static_cast<int64_t>(held.pcm.size());
            const int64_t taken = static_cast<int64_t>(held.taken);
            const int64_t n = std::min(left, size - taken);
            if (step.kind == SoundStep::Kind::Sound) KeepSound(held.pcm.data() + taken, at, n, at - taken + size);
            at += n;
            left -= n;
            held.taken += static_cast<size_t>(n);
            if (held.taken < held.pcm.size()) continue;
            p.spareSound.push_back(std::move(held.pcm));
            p.sound.pop_front();
        }
    }
}

void Conversion::KeepSound(const int16_t* samples, int64_t at, int64_t count, int64_t recordEnd)
{
    Resources& p = *m_resources;
    LoopState& s = m_loop;
    const int64_t clipStart = s.clip.startSample;
    // A clip's sound starts with the record that holds its first frame's time, whole; the edit list
    // starts it on the sample. Silence is kept only from there.
    int64_t from = at;
    if (samples == nullptr) from = std::max(at, clipStart);
    else if (recordEnd <= clipStart) return;
    const int64_t to = std::min(at + count, s.clip.endSample);
    if (to <= from) return;
    AVPacket* packet = p.packet.get();
    if (s.soundOrigin < 0) {
        // Sound that begins after the clip's start begins in its place.
        if (from > clipStart) FeedSamples(*p.audio, nullptr, from - clipStart, packet);
        s.soundOrigin = std::min(from, clipStart);
        s.soundSkip = clipStart - s.soundOrigin;
        p.output.SetSoundStart(s.soundSkip);
    }
    FeedSamples(*p.audio, samples == nullptr ? nullptr : samples + (from - at), to - from, packet);
}

void Conversion::WriteVideo()
{
    Resources& p = *m_resources;
    LoopState& s = m_loop;
    AVPacket* pkt = p.packet.get();
    const int64_t pts = VideoPts(s.videonum, s.framerate);
    ++s.videonum;
    // A frame without any NAL unit has nothing to show; the frames after it keep their times.
    if (p.frameSize == 0) return;
    pkt->stream_index = p.output.VideoStreamIndex();
    pkt->pts = pts;
    pkt->dts = pkt->pts;
    pkt->duration = s.duration;
    pkt->flags = IsKeyFrameType(s.record->head.type()) ? AV_PKT_FLAG_KEY : 0;
    pkt->buf = av_buffer_ref(p.frame.get());
    if (pkt->buf == nullptr) {
        p.order->Fail(AVERROR(ENOMEM));
        return;
    }
    pkt->data = p.frameData;
    pkt->size = static_cast<int>(p.frameSize);
    p.order->WritePacket(pkt);
}

void Conversion::ReportProgress(uint64_t bytesRead)
{
    const RecordReader& reader = m_resources->source.Reader();
    const uint64_t total = reader.Size();
    if (total == 0) return;
    bytesRead = std::min(bytesRead, total);
    const int now = static_cast<int>(bytesRead * 100 / total);
    if (now == m_loop.percent) return;
    // At most about twenty reports a second, whatever the number of files: a folder of short
    // recordings would otherwise keep a window busy with nothing but its bar. The end always shows.
    const auto clock = std::chrono::steady_clock::now();
    if (now < 100 && m_loop.percent >= 0 && clock - m_loop.reported < PROGRESS_INTERVAL) return;
    m_loop.percent = now;
    m_loop.reported = clock;
    // The video's time alone, counted on this thread; the sound follows it closely.
    m_host.OnProgressReport({bytesRead, total, static_cast<double>(m_loop.videonum) / m_loop.framerate});
}

void Conversion::NameSources()
{
    RecordSource& source = m_resources->source;
    // A clip ends before its recording does: the rest is read for the hash, as progress. A stop
    // does not wait for that: the clip is whole, its recording then named without a hash.
    const HashRest rest{m_request.stop, [this](uint64_t at) { ReportProgress(at); }};
    if (!m_outcome.stopped) source.FinishHash(&rest);
    std::vector<SourceEntry> sources;
    for (size_t i = 0; i < source.InputCount(); ++i) {
        m_outcome.inputSha256.push_back(source.InputHash(i));
        sources.push_back({LastComponent(source.InputPath(i)), source.InputHash(i)});
    }
    m_resources->output.NameSource(SourceTagText(sources));
}

void Conversion::NoteSound()
{
    const SoundTimeline& sound = *m_loop.sound;
    const int64_t from = m_loop.clip.startSample;
    const int64_t to = m_loop.clip.endSample;
    for (const SoundGap& gap : sound.Gaps()) {
        // A clip tells only of what it holds.
        const int64_t begin = std::max(gap.at, from);
        const int64_t end = std::min(gap.at + gap.samples, to);
        if (end > begin) m_outcome.soundFills.push_back({gap.input, static_cast<double>(begin) / 8000, static_cast<double>(end - begin) / 8000});
    }
    for (const SoundSeam& seam : sound.Seams())
        m_outcome.soundSeams.push_back({seam.input, static_cast<double>(seam.filled) / 8000, static_cast<double>(seam.cut) / 8000});
}

void Conversion::Finish()
{
    Resources& p = *m_resources;
    LoopState& s = m_loop;
    ApplySound(s.sound->Finish());
    NoteSound();
    // Every sample is in; the packets that hold the last ones are still to be written.
    p.output.SetSoundSamples(p.audio->SamplesIn());
    if (p.order->WriteError() == 0) p.audio->Flush(p.packet.get());
    p.order->Finish();
    // What reached libavformat: after a failed write the rest was not handed on.
    const int64_t videonum = p.order->VideoPacketsWritten();
    TraceF(m_host, "totolnum = %d\n", static_cast<int>(videonum));
    m_outcome.videoPackets = videonum;
    m_outcome.audioPackets = p.order->AudioPacketsWritten();
    const double videoSeconds = s.videonum > 0 ? static_cast<double>(VideoPts(s.videonum - 1, s.framerate) + s.duration) / 1e6 : 0;
    const int64_t soundSamples = p.audio->SamplesIn() - s.soundSkip;
    m_outcome.mediaSeconds = videonum > 0 ? std::max(videoSeconds, static_cast<double>(soundSamples) / 8000) : 0;
    m_outcome.bytesRead = p.source.Reader().Position();
    m_outcome.totalBytes = p.source.Reader().Size();
    m_outcome.result = s.formaterr ? ConversionResult::FormatError : ConversionResult::Converted;

    // A conversion that did not read its recording whole never takes the place of an earlier file.
    const bool earlier = p.output.FinalNameTaken();
    if (m_outcome.readErrno != 0) {
        // What could be read is not the recording: it must not pass for its conversion.
        p.output.Abandon();
        m_resources.reset();
        m_outcome.result = ConversionResult::ReadError;
        m_outcome.problem = Problem::Read(m_outcome.readErrno, m_outcome.readErrorOffset);
        m_outcome.earlierKept = earlier;
        ShowStatus(FormatText("状态: [%s] -> [%s] 转换失败", m_inName.c_str(), m_outName.c_str()));
        return;
    }
    if (p.order->EncodeError() != 0) {
        // The sound would have a hole where the encoder failed: that is no conversion of it.
        p.output.Abandon();
        m_resources.reset();
        m_outcome.result = ConversionResult::Failed;
        m_outcome.problem = Problem::Failure(Message::AacFailed);
        m_outcome.earlierKept = earlier;
        ShowStatus(FormatText("状态: [%s] -> [%s] 转换失败", m_inName.c_str(), m_outName.c_str()));
        return;
    }
    if (m_outcome.stopped && (videonum == 0 || earlier)) {
        // Stopped before its first frame, or over an earlier file: a partial MP4 would only replace
        // what the name held.
        p.output.Abandon();
        m_resources.reset();
        m_outcome.earlierKept = earlier;
        return;
    }
    if (videonum == 0 && p.order->WriteError() == 0) {
        // No player shows an MP4 without a picture: a clip or a join that holds no frame.
        p.output.Abandon();
        m_resources.reset();
        m_outcome.result = ConversionResult::Refused;
        m_outcome.problem = Problem::Refusal(m_request.clip ? Message::ClipHoldsNoFrame : Message::NoFrameWritten);
        return;
    }
    // Where no file stood, what a stop converted is kept, marked as incomplete inside the MP4 so that
    // a later run converts it again.
    const unsigned percent = m_outcome.stopped ? MarkStopped() : 0;
    NameSources();
    p.output.HashWhenFinished(m_request.hashOutput);
    // A packet that never reached libavformat (memory ran short) fails the file as a write would.
    const int lost = p.order->WriteError();
    if (lost < 0) p.output.Abandon();
    const Problem writeError = lost < 0 ? LibavProblem(Problem::Kind::Failed, Message::WriteFailed, lost).WithPath(m_request.outputPath)
                                        : p.output.Finish(!m_outcome.stopped);
    m_outcome.outputSha256 = p.output.FinishedHash();
    m_resources.reset();
    if (m_outcome.stopped && writeError.error == EEXIST) {
        // An entry appeared under the name while it converted: that one stays.
        m_outcome.earlierKept = true;
        return;
    }
    m_outcome.incomplete = m_outcome.stopped && !writeError;

    // A file that lost packets or its trailer is not finished, whatever else the loop met.
    if (writeError) {
        const int code = writeError.error != 0 ? AVERROR(writeError.error) : writeError.libavError;
        TraceF(m_host, "Error occurred when writing output file: %d %s", code, AvErrorText(code).c_str());
        m_outcome.result = ConversionResult::Failed;
        m_outcome.problem = writeError;
        m_outcome.earlierKept = earlier;
        m_outcome.writeFailed = true;
        ShowStatus(FormatText("状态: [%s] -> [%s] 转换失败", m_inName.c_str(), m_outName.c_str()));
        return;
    }
    m_outcome.written = true;
    ShowWrittenStatus(percent);
}

unsigned Conversion::MarkStopped()
{
    Resources& p = *m_resources;
    const RecordReader& reader = p.source.Reader();
    const auto percent = static_cast<unsigned>(reader.Size() > 0 ? reader.Position() * 100 / reader.Size() : 0);
    p.output.MarkIncomplete("stopped at " + std::to_string(percent) + "% of " +
                            LastComponent(p.source.InputPath(std::min(p.source.CurrentInput(), p.source.InputCount() - 1))));
    return percent;
}

void Conversion::ShowWrittenStatus(unsigned stoppedPercent)
{
    if (m_outcome.result == ConversionResult::FormatError)
        ShowStatus(FormatText("状态: 检测到 [%s] 格式不正确, 无法转换", m_request.inputPath.c_str()));
    else if (m_outcome.incomplete)
        // Scripts read the status lines: a stopped conversion never says it completed.
        ShowStatus(FormatText("状态: [%s] -> [%s] 转换已停止, 只转换了前 %u%%", m_inName.c_str(), m_outName.c_str(), stoppedPercent));
    else
        ShowStatus(FormatText("状态: [%s] -> [%s] 转换完成", m_inName.c_str(), m_outName.c_str()));
}

}  // namespace kestrel

#include "convert/conversion.h"

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstring>

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/error.h>
}

#include "convert/conversion_resources.h"
#include "convert/naming.h"
#include "convert/video_timing.h"

namespace kestrel {

namespace {

constexpr std::chrono::milliseconds PROGRESS_INTERVAL{50};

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
        TraceF(m_host, "adpcm [%u] -> pcm [%lld], pcmsize = %d\n", head.length(), static_cast<long long>(2 * samples), p.gatheringTrack->PendingBytes());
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
        if (from > clipStart) FeedSamples(*p.gatheringTrack, nullptr, from - clipStart, packet);
        s.soundOrigin = std::min(from, clipStart);
        s.soundSkip = clipStart - s.soundOrigin;
        p.output.SetSoundStart(s.soundSkip);
    }
    FeedSamples(*p.gatheringTrack, samples == nullptr ? nullptr : samples + (from - at), to - from, packet);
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

}  // namespace kestrel

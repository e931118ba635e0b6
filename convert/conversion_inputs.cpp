/*
 * Runs the checks that come before any writing, then sets up the output side. Probe opens the
 * source, fills m_recording and the loop's frame rate, and passes through joins, clip start and
 * output name; the first failure is handed to End and gives false. OpenOutputs builds on what
 * those steps leave in the members: m_recording, the payload of record 0 still in the source's
 * buffer, and, for a clip, its key frame and perhaps a set of H.265 parameter sets.
 */
#include "convert/conversion.h"

#include "convert/conversion_resources.h"
#include "convert/first_frame.h"
#include "convert/video_timing.h"
#include "mp4out/part_file.h"
#include "platform/files.h"
#include "recording/recording_probe.h"

namespace kestrel {

namespace {

// Compares the identity of the files, not the text of the paths, so a second spelling of one file
// still matches. When either lookup fails, as for an output that does not exist yet, the answer is
// false.
bool NamesSameFile(const RecordReader& reader, const std::string& path)
{
    platform::FileInfo open;
    platform::FileInfo named;
    return reader.Identity(open) && platform::PathInfo(path, named, true) == 0 && named.SameFile(open);
}

}  // namespace

// The first record decides whether there is anything to convert; nothing is written before it has.
bool Conversion::Probe()
{
    Resources& p = *m_resources;
    const Problem problem = p.source.Open(m_recording);
    // Traced ahead of the problem check, so the size also appears when Open fails after it has
    // found the first record's type.
    if (m_recording.firstType == FRAME_H264_I) TraceF(m_host, "spsppssize = %d\n", m_recording.spsPpsSize);
    if (problem) {
        End(problem);
        return false;
    }
    // Taken from the source rather than from m_recording.frameRate, which may be unusable;
    // durations and the join check then work with the rate really used.
    m_loop.framerate = p.source.FrameRate();
    if (p.source.FrameRateWasUnusable())
        TraceF(m_host, "framerate = %d is unusable, converting at %d fps\n", m_recording.frameRate, m_loop.framerate);
    m_loop.duration = VideoDuration(m_loop.framerate);
    // One more than the joined paths, for the first input: two joined recordings give 3.
    m_loop.sound.emplace(m_loop.framerate, m_request.joined.size() + 1);
    // A recording whose first picture no decoder can show would give an MP4 that no player opens.
    int width = 0;
    int height = 0;
    if (const Problem undecodable =
            CheckFirstKeyFrame(VideoConfigOf(m_recording), p.source.Payload(), m_recording.firstLength, &width, &height)) {
        End(undecodable);
        return false;
    }
    // Needs the picture size just decoded and m_loop.framerate, so it cannot move further up.
    if (!CheckJoined(width, height)) return false;
    if (!PlaceStart()) return false;
    // Finishing the output would replace the recording being read, so the output path is compared
    // with the open input.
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

// Plans on a second, headers-only source, because the main one must stay at record 0 with its
// payload in the buffer. A request without a clip passes untouched.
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

// Tests the key frame a clip starts with, as Probe did for record 0; a clip at offset 0 needs no
// second test. On success the frame is kept in m_clipKeyFrame for OpenOutputs.
bool Conversion::CheckClipStart(const RecordSource& planner)
{
    const ClipPlan& clip = m_loop.clip;
    if (clip.startOffset == 0) return true;
    // The zeroed tail is the padding the decoder needs behind the payload, as it may read past the
    // end.
    std::vector<uint8_t> frame(clip.startLength + PAYLOAD_PADDING, 0);
    int error = 0;
    planner.Reader().PeekAt(clip.startOffset + AVHEAD_SIZE, frame.data(), clip.startLength, &error);
    if (error != 0) {
        End(Problem::Read(error, clip.startOffset));
        return false;
    }
    // An H.265 key frame may not carry its own parameter sets, and VideoConfigOf gives none for
    // H.265, so a refusal leads to a second try with those of record 0. Other kinds of problem,
    // such as lack of memory, are not retried.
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
        // Cuts the padding off, so that size() is the payload length OpenOutputs passes on:
        // startLength 5000 leaves 5000 bytes.
        frame.resize(clip.startLength);
        m_clipKeyFrame = std::move(frame);
        return true;
    }
    if (problem.message == Message::KeyFrameUndecodable) problem.message = Message::ClipKeyFrameUndecodable;
    End(problem);
    return false;
}

// Opens the recording by itself and returns the first thing that keeps it from being joined, or an
// empty Problem when it fits. Codec, size, rate and output name are tested in that order.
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
        // The joined recording's size comes first: 1280x720 set against 1920x1080 gives {1280,
        // 720, 1920, 1080}.
        why.numbers = {w, h, width, height};
    } else if (joined.FrameRate() != m_loop.framerate) {
        why = Problem::Refusal(Message::JoinedRateDiffers);
        why.numbers = {joined.FrameRate(), m_loop.framerate, 0, 0};
    } else if (NamesSameFile(joined.Reader(), m_request.outputPath)) {
        why = Problem::Refusal(Message::JoinedIsOutput);
    }
    if (why) why.name = LastComponent(m_request.inputPath);  // the first recording, which it is set against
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

// Relies on Probe having succeeded and on the source not having read on, since the payload buffer
// must still hold record 0.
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
    // Released only after Open, because video.firstFrame may point into it.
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
    // The order takes the output and the opened encoder, and the track takes the order, so they
    // are built in this sequence. The order is started last, once the track has prepared its
    // buffers.
    p.order.emplace(p.output, p.encoder);
    p.gatheringTrack.emplace(p.encoder, *p.order, m_host);
    p.gatheringTrack->HandFramesTo(&*p.order);
    if (!p.gatheringTrack->Prepare()) {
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

}  // namespace kestrel

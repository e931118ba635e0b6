/*
 * Walks the record headers once, counting video frames and audio samples, and turns a span in
 * seconds into a start record and frame and sample limits. Audio is counted at 8000 samples a
 * second.
 */
#include "recording/clip_plan.h"

#include <cmath>
#include <cstdio>

namespace kestrel {

namespace {

// Rounds to milliseconds first, so a carry reaches the seconds and minutes: 3725.5 gives
// 1:02:05.500.
std::string Clock(double seconds)
{
    const auto ms = static_cast<long long>(seconds * 1000 + 0.5);
    char text[48];
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld.%03lld", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60, ms % 1000);
    return text;
}

}  // namespace

int64_t AudioSamplesOf(const AvHead& head)
{
    if (head.type() == FRAME_G711A) return head.length();
    if (head.type() == FRAME_ADPCM) return 2 * static_cast<int64_t>(head.length());
    return 0;
}

Problem PlanClip(RecordSource& source, double from, double to, ClipPlan& plan)
{
    plan = ClipPlan{};
    const int framerate = source.FrameRate();
    int64_t frames = 0;
    int64_t samples = 0;
    bool found = false;
    // The records as the conversion reads them, up to where its input ends.
    for (RecordEvent* e = &source.Next(); e->kind == RecordEventKind::Record; e = &source.Next()) {
        const AvHead& head = e->head;
        if (IsVideoType(head.type())) {
            // Each later key frame that still fits replaces the one before. At 25 frames a second
            // and from = 2, key frame 50 is taken and 75 is not; the small margin absorbs rounding
            // in the product.
            if (IsKeyFrameType(head.type()) && static_cast<double>(frames) <= from * framerate + 1e-9) {
                plan.startOffset = e->offset;
                plan.recordsBefore = e->number - 1;
                plan.startLength = head.length();
                plan.firstFrame = frames;
                plan.samplesBefore = samples;
                found = true;
            }
            ++frames;
        }
        samples += AudioSamplesOf(head);
    }
    plan.recordingSeconds = std::max(static_cast<double>(frames) / framerate, static_cast<double>(samples) / 8000);
    const double videoSeconds = static_cast<double>(frames) / framerate;
    // Sound that outlasts the video counts in recordingSeconds but cannot hold a clip's start.
    if (!found || from >= videoSeconds)
        return Problem::Refusal("the clip starts at " + Clock(from) + ", after the recording's end (it is " + Clock(videoSeconds) +
                                " long)");
    if (to >= 0 && to <= from)
        return Problem::Refusal("the clip ends at " + Clock(to) + ", not after it starts (" + Clock(from) + ")");
    // The sound starts with the key frame, not at from, so that both tracks begin together.
    plan.startSample = std::llround(static_cast<double>(plan.firstFrame) / framerate * 8000);
    if (to >= 0) {
        // A frame belongs to the clip when it starts before to: 2.02 s at 25 gives 50.5, so
        // endFrame is 51 and frame 50 is the last.
        plan.endFrame = static_cast<int64_t>(std::ceil(to * framerate - 1e-9));
        plan.endSample = std::llround(to * 8000);
    }
    return {};
}

}  // namespace kestrel

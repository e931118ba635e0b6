/*
 * Turns a span in seconds into record, frame and sample positions in one pass over the headers.
 * The pass runs to the end even once the starting key frame is known, because the recording's
 * length, which the checks after it need, comes from the totals.
 */
#include "recording/clip_plan.h"

#include <cmath>

namespace kestrel {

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
            // Each later match overwrites the one before, so the last one wins; 1e-9 absorbs
            // rounding in the product. At 25 fps, from 2.1 gives 52.5: key frame 50 qualifies, 75
            // does not.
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
    if (!found || from >= videoSeconds)
    {
        Problem late = Problem::Refusal(Message::ClipStartsAfterEnd);
        late.seconds = {from, videoSeconds};
        return late;
    }
    if (to >= 0 && to <= from)
    {
        Problem early = Problem::Refusal(Message::ClipEndsBeforeStart);
        early.seconds = {to, from};
        return early;
    }
    // Taken from the key frame's time, not from, so sound and picture start together.
    plan.startSample = std::llround(static_cast<double>(plan.firstFrame) / framerate * 8000);
    if (to >= 0) {
        // Rounded up as the end is exclusive: 52.5 gives 53, keeping frame 52.
        plan.endFrame = static_cast<int64_t>(std::ceil(to * framerate - 1e-9));
        plan.endSample = std::llround(to * 8000);
    }
    return {};
}

}  // namespace kestrel

#include "recording/sound_timeline.h"

#include <algorithm>

namespace kestrel {

namespace {

// Recorders write their sound records in small batches around the frames, so sound may run a few
// records behind its picture with nothing lost; a fill must never answer that, or the sound after
// it would play late. Lost sound shorter than this stays unfilled.
constexpr int64_t MIN_FILL_SAMPLES = 1600;  // 0.2 s
constexpr int64_t FILL_RECORDS = 4;

}  // namespace

int64_t SoundTimeline::FillThreshold(int64_t recordSamples) { return std::max(MIN_FILL_SAMPLES, FILL_RECORDS * recordSamples); }

void SoundTimeline::Emit(SoundStep::Kind kind, int64_t samples)
{
    if (samples <= 0) return;
    m_steps.push_back(SoundStep{kind, samples, m_nCursor});
    if (kind != SoundStep::Kind::Cut) m_nCursor += samples;
}

void SoundTimeline::PlaceBehind()
{
    m_bBehind = false;
    // The held records followed frame k - 1: they began at its start or later, and (the sound after
    // them being there) ended at frame k's start or later. The later bound is the closer one.
    const int64_t k = m_nFrames;
    const int64_t at = std::max(FrameStart(k - 1), FrameStart(k) - m_nHeld);
    if (at <= m_nCursor) return;
    m_gaps.push_back(SoundGap{m_nInput, m_nCursor - m_nInputStart, at - m_nCursor});
    Emit(SoundStep::Kind::Silence, at - m_nCursor);
}

void SoundTimeline::ReleaseHeld()
{
    Emit(SoundStep::Kind::Sound, m_nHeld);
    m_nHeld = 0;
}

const std::vector<SoundStep>& SoundTimeline::Frame()
{
    m_steps.clear();
    if (m_bBehind) PlaceBehind();
    if (m_nInput + 1 < m_nInputs) {
        // An input with another behind it keeps what reaches past its picture until it is known
        // whether a frame follows: the excess of its last frame is cut.
        const int64_t room = std::max<int64_t>(0, FrameStart(m_nFrames + 1) - m_nCursor);
        const int64_t now = std::min(room, m_nHeld);
        Emit(SoundStep::Kind::Sound, now);
        m_nHeld -= now;
    } else {
        // Everything: the sound reaches the encoder before this frame's packet, as it always did.
        ReleaseHeld();
    }
    ++m_nFrames;
    return m_steps;
}

const std::vector<SoundStep>& SoundTimeline::Sound(int64_t samples)
{
    m_steps.clear();
    if (samples <= 0) return m_steps;
    if (m_bBehind) {
        m_nHeld += samples;
        return m_steps;
    }
    const int64_t at = m_nCursor + m_nHeld;
    const int64_t start = m_nFrames > 0 ? FrameStart(m_nFrames - 1) : 0;
    const int64_t end = FrameStart(m_nFrames);
    const int64_t behind = start - at;
    const bool damaged = m_bDamaged;
    m_bDamaged = false;
    if (behind > 0 && (damaged || behind > FillThreshold(samples))) {
        // Placed once the next frame says how late in its frame the sound resumed.
        m_bBehind = true;
        m_nHeld += samples;
        return m_steps;
    }
    if (at >= end) {
        // Ahead of its picture: it goes with the next frame.
        m_nHeld += samples;
        return m_steps;
    }
    const int64_t now = std::min(samples, end - at);
    Emit(SoundStep::Kind::Sound, now);
    m_nHeld += samples - now;
    return m_steps;
}

void SoundTimeline::Damaged() { m_bDamaged = true; }

const std::vector<SoundStep>& SoundTimeline::InputEnded(bool more)
{
    m_steps.clear();
    if (!more) return m_steps;
    if (m_bBehind) PlaceBehind();
    const int64_t end = FrameStart(m_nFrames);
    SoundSeam seam{m_nInput, 0, 0};
    const int64_t keep = std::clamp<int64_t>(end - m_nCursor, 0, m_nHeld);
    Emit(SoundStep::Kind::Sound, keep);
    seam.cut = m_nHeld - keep;
    Emit(SoundStep::Kind::Cut, seam.cut);
    m_nHeld = 0;
    seam.filled = std::max<int64_t>(0, end - m_nCursor);
    Emit(SoundStep::Kind::Silence, seam.filled);
    if (seam.filled > 0 || seam.cut > 0) m_seams.push_back(seam);
    ++m_nInput;
    m_nInputStart = end;
    return m_steps;
}

const std::vector<SoundStep>& SoundTimeline::Finish()
{
    m_steps.clear();
    if (m_bBehind) PlaceBehind();
    ReleaseHeld();
    return m_steps;
}

}  // namespace kestrel

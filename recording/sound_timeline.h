// Where a recording's sound goes in time. Records carry no timestamps, but a sound record that
// follows video frame k was recorded at about frame k's time: the sound runs on sample by sample,
// and where it has fallen behind its picture by more than the recorders' batching jitter (records
// lost, sound that starts late, a damaged stretch) silence fills the difference, so the sound after
// it plays with its picture again. No recorded sample is dropped, except where a joined input has
// more sound than picture: that excess is cut at the next input's start.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kestrel {

// What to do with the sound, in order: the next samples of the records given (Sound), samples of
// silence (Silence), or the next samples of the records left out (Cut). at: where on the timeline
// (samples at 8000 Hz from the first frame) the first of them plays; a Cut's is where it would have.
struct SoundStep {
    enum class Kind { Sound, Silence, Cut };
    Kind kind = Kind::Sound;
    int64_t samples = 0;
    int64_t at = 0;
};

// Silence put where sound was missing: input's recorded time (samples from its first frame).
struct SoundGap {
    size_t input = 0;
    int64_t at = 0;
    int64_t samples = 0;
};

// What a joined input's end did: silence up to the next input's picture, or sound cut there.
struct SoundSeam {
    size_t input = 0;
    int64_t filled = 0;
    int64_t cut = 0;
};

class SoundTimeline {
public:
    // inputs: how many recordings are joined into the one timeline.
    SoundTimeline(int framerate, size_t inputs) : m_nFrameRate(framerate), m_nInputs(inputs) {}

    // A video frame begins (every frame read, written or not): the sound held for it goes first.
    const std::vector<SoundStep>& Frame();
    // A sound record of this many samples, in the recording's order.
    const std::vector<SoundStep>& Sound(int64_t samples);
    // A damaged stretch was passed over: the sound it took is filled at the next record, however
    // little it was.
    void Damaged();
    // An input ended; more: another input follows it in the same MP4.
    const std::vector<SoundStep>& InputEnded(bool more);
    // The last input ended: whatever is held goes out.
    const std::vector<SoundStep>& Finish();

    // Where on the timeline the sound given so far ends, held records included.
    int64_t SoundEnd() const { return m_nCursor + m_nHeld; }
    const std::vector<SoundGap>& Gaps() const { return m_gaps; }
    const std::vector<SoundSeam>& Seams() const { return m_seams; }

    // Where frame k begins, in samples: the first sample a record after it can start at.
    int64_t FrameStart(int64_t frame) const { return (frame * 8000 + m_nFrameRate - 1) / m_nFrameRate; }
    // How far the sound may fall behind its picture before it is filled.
    static int64_t FillThreshold(int64_t recordSamples);

private:
    void Emit(SoundStep::Kind kind, int64_t samples);
    // The held records of a sound that fell behind, placed now that the frame after them is known.
    void PlaceBehind();
    void ReleaseHeld();

    int m_nFrameRate;
    size_t m_nInputs;
    std::vector<SoundStep> m_steps;
    std::vector<SoundGap> m_gaps;
    std::vector<SoundSeam> m_seams;
    int64_t m_nFrames = 0;      // frames begun, of every input so far
    int64_t m_nCursor = 0;      // where the next sample given goes
    int64_t m_nHeld = 0;        // samples of records given but not placed yet
    bool m_bBehind = false;     // the held records are behind their picture: a fill comes before them
    bool m_bDamaged = false;
    size_t m_nInput = 0;
    int64_t m_nInputStart = 0;  // where the current input's first frame begins
};

}  // namespace kestrel

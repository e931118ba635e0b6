// convert/: one recording into one MP4 (this file), the naming of outputs, and the jobs a window
// runs; it joins recording/ and mp4out/.
//
// One conversion of one recording into one MP4 file: an object that owns every part of it.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "convert/converter_host.h"
#include "mp4out/aac_encoder.h"
#include "mp4out/aac_track.h"
#include "mp4out/mp4_output.h"
#include "recording/clip_plan.h"
#include "recording/record_source.h"
#include "recording/sound_timeline.h"

struct AVPacket;

namespace kestrel {

// Set once to end a job's conversions at their next record; never cleared.
using StopFlag = std::atomic<bool>;

struct ConversionRequest {
    std::string inputPath;
    std::string outputPath;
    JobMode mode = JobMode::Single;  // which status line the texts go to
    std::string inName;   // display names for the status texts, cut to fit 63 bytes
    std::string outName;
    const StopFlag* stop = nullptr;  // null: runs to the end of the recording
    bool faststart = false;  // the MP4's index in front, for playing while it downloads
    bool salvage = false;    // go on after a malformed record at the next place whole records start
    // A clip: recorded seconds [clipFrom, clipTo) (clipTo < 0: to the end), from the last key frame
    // at or before clipFrom, timed from 0.
    bool clip = false;
    double clipFrom = 0;
    double clipTo = -1;
    // Recordings joined behind inputPath into the same MP4, in order, their timing running on.
    std::vector<std::string> joined;
    // The finished MP4's own SHA-256 is taken (a read back of the file); the inputs' always are.
    bool hashOutput = false;
};

// An output path of 4 bytes or fewer cannot name an MP4 file; nothing is attempted for it.
bool OutputPathTooShort(const std::string& outputPath);

class Conversion {
public:
    Conversion(ConversionRequest request, ConverterHost& host);
    Conversion(const Conversion&) = delete;
    Conversion& operator=(const Conversion&) = delete;
    ~Conversion();

    // Runs the conversion once; every part is released before it returns.
    ConversionOutcome Run();
    // What the first record said; valid once Run got past it.
    const RecordingInfo& Recording() const { return m_recording; }

private:
    struct Resources;
    // Where the record loop is: what it has counted and written so far.
    struct LoopState {
        const RecordEvent* record = nullptr;  // the current record
        int framerate = DEFAULT_FRAME_RATE;
        int64_t duration = 0;
        int64_t videonum = 0;      // video frames given timestamps so far, written or skipped
        int64_t videoRecords = 0;  // video records read by the loop
        bool formaterr = false;
        bool replayed = false;
        bool awaitKeyFrame = false;  // after a damaged stretch
        ClipPlan clip;               // for a clip: its span
        std::optional<SoundTimeline> sound;  // where the sound goes, from the recording's order
        int64_t soundOrigin = -1;    // where on it the MP4's sound begins; -1 before its first sample
        int64_t soundSkip = 0;       // samples of it before a clip's start, which the edit list skips
        int percent = -1;
        std::chrono::steady_clock::time_point reported;  // of the last progress report
    };

    bool Probe();
    // Where the record loop begins: the start, or the key frame a clip begins with.
    bool PlaceStart();
    // A clip begins with a later key frame: it must decode as the clip's MP4 will carry it, with
    // the parameter sets of the recording's first key frame where it has none of its own.
    bool CheckClipStart(const RecordSource& planner);
    bool OpenOutputs();
    // Every joined recording can be read, plays, and matches the first in codec, size and rate.
    bool CheckJoined(int width, int height);
    // Why the recording at path cannot follow the first one; none when it can.
    Problem JoinProblem(const std::string& path, int width, int height);
    void RunRecords();
    // The next record, its payload read; false when the recording (every input) is over.
    bool NextRecord();
    void NoteMalformed(const RecordEvent& e);
    void NoteDamage(const RecordEvent& e);
    // The current frame's NAL units behind their lengths, for an output that takes them so.
    bool PrefixLengths();
    // The current record's part in the sound: its samples, and what the timeline does with them.
    void PlaceSound();
    void ApplySound(const std::vector<SoundStep>& steps);
    // Samples [at, at + count) (null: silence) into the track, as far as a clip keeps them; a
    // record's samples are kept from its start when it reaches into the clip (recordEnd).
    void KeepSound(const int16_t* samples, int64_t at, int64_t count, int64_t recordEnd);
    void NoteSound();
    void Dispatch();
    void WriteVideo();
    // bytesRead: how far the recording has been read (by the loop, or for its hash).
    void ReportProgress(uint64_t bytesRead);
    // A stopped conversion's MP4 says it is incomplete; how much of the recording it holds, in %.
    unsigned MarkStopped();
    // The status line of an MP4 written to its end, or stopped with stoppedPercent of it.
    void ShowWrittenStatus(unsigned stoppedPercent);
    // The inputs' hashes, into the outcome and the MP4's source tag.
    void NameSources();
    void Finish();

    void ShowStatus(const std::string& text);
    // A problem that ends the conversion before anything was written.
    void End(const Problem& problem);

    const ConversionRequest m_request;
    const std::string m_inName;
    const std::string m_outName;
    ConverterHost& m_host;
    RecordingInfo m_recording;
    std::vector<uint8_t> m_hevcParameterSets;  // a clip's H.265 configuration, taken from record 0
    std::vector<uint8_t> m_clipKeyFrame;       // the payload a clip starts with, past record 0
    ConversionOutcome m_outcome;
    LoopState m_loop;
    std::unique_ptr<Resources> m_resources;
};

}  // namespace kestrel

// What a conversion tells its front end: status texts, trace lines, progress and the outcome.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/problem.h"
#include "common/trace.h"

namespace kestrel {

// The window's two halves: one recording, or every recording of a folder. It chooses the status
// line a conversion writes and how its names are derived.
enum class JobMode { Single = 0, Folder = 1 };

enum class ConversionResult {
    Converted,    // finished at the end of the recording (or when stopped), trailer written
    FormatError,  // finished at a malformed record, trailer written
    Refused,      // not converted: not a recording, unreadable, or the output would replace it
    Failed,       // the output or the encoder could not be set up, or writing the MP4 failed
    ReadError,    // a read of the recording failed; nothing replaced an earlier MP4
};

// A stretch of a recording that salvaging passed over.
struct DamagedStretch {
    uint64_t offset = 0;  // where the malformed record began
    uint64_t length = 0;  // bytes skipped
    double recordedSeconds = 0;  // recorded time there
    int64_t framesSkipped = 0;   // video frames after it, up to the next key frame
    int readErrno = 0;           // an unreadable stretch: the errno its reads kept failing with
    uint64_t unreadableOffset = 0;  // of those, the bytes that stayed unreadable, from the first
    uint64_t unreadableLength = 0;
    size_t input = 0;            // which input of a join holds it (0 the first)
};

// Silence put where a recording's sound was missing, so that the sound after it plays with its
// picture: where (recorded time of its input) and how long, in seconds.
struct SoundFill {
    size_t input = 0;  // which input of a join (0 the first)
    double recordedSeconds = 0;
    double seconds = 0;
};

// A joined input whose sound did not end with its picture: silence filled up to the next input's
// start, or sound cut there, in seconds.
struct SoundSeamFix {
    size_t input = 0;
    double filled = 0;
    double cut = 0;
};

struct ConversionOutcome {
    ConversionResult result = ConversionResult::Refused;
    Problem problem;  // why a recording was refused or failed; none otherwise
    bool writeFailed = false;  // the MP4 was opened but a packet, its trailer or its closing failed
    bool stopped = false;
    bool written = false;  // an MP4 now stands under the output name; false leaves that name as it was
    int64_t videoPackets = 0;
    int64_t audioPackets = 0;
    double mediaSeconds = 0;  // the longer of the two tracks
    uint64_t bytesRead = 0;   // how far into the recording the conversion got
    uint64_t totalBytes = 0;
    // The malformed record a FormatError ended at: its number (from 1), offset and recorded time.
    int64_t malformedRecord = 0;
    uint64_t malformedOffset = 0;
    double malformedSeconds = 0;
    size_t malformedInput = 0;  // of a join: which input (0 the first); record, offset and time are its own
    // A ReadError: where the failed read began and its errno.
    uint64_t readErrorOffset = 0;
    int readErrno = 0;
    size_t readErrorInput = 0;
    // Stopped or failed where an entry stood under the output name: that entry was left as it was.
    bool earlierKept = false;
    // Stopped where no file stood: the MP4 was finished and carries the mark of an incomplete one.
    bool incomplete = false;
    std::vector<DamagedStretch> damaged;  // salvaging: every stretch passed over, in order
    std::vector<SoundFill> soundFills;    // in order
    std::vector<SoundSeamFix> soundSeams;  // a join's inputs whose sound was filled or cut at their end
    // The SHA-256 (hex) of each input's bytes, in order; empty for one that could not be read whole
    // or was not read to its end (a stop).
    std::vector<std::string> inputSha256;
    // The written MP4's SHA-256, when the request asked for it.
    std::string outputSha256;
};

struct ConversionProgress {
    uint64_t bytesRead = 0;
    uint64_t totalBytes = 0;
    double mediaSeconds = 0;  // recorded time of the video written so far
};

class ConverterHost : public TraceSink {
public:
    // mode 0 is the single-file status line, any other value the folder one.
    virtual void SetStatusText(int mode, const std::string& text) = 0;
    // Bytes of the recording read so far of its size; called when the whole percentage changes.
    virtual void OnProgress(uint64_t /*bytesRead*/, uint64_t /*totalBytes*/) {}
    // The same moment with the recorded time reached; hosts that only count bytes need not care.
    virtual void OnProgressReport(const ConversionProgress& progress) { OnProgress(progress.bytesRead, progress.totalBytes); }
    virtual void OnOutcome(const ConversionOutcome& /*outcome*/) {}
    void Trace(const std::string& /*line*/) override {}
    bool TraceEnabled() const override { return false; }
};

}  // namespace kestrel

// One conversion of one recording into one MP4 file: an object that owns every part of it.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "convert/converter_host.h"
#include "mp4out/aac_encoder.h"
#include "mp4out/aac_track.h"
#include "mp4out/mp4_output.h"
#include "recording/record_reader.h"
#include "recording/recording_probe.h"

struct AVPacket;

namespace kestrel {

// Set once to end a job's conversions at their next record; never cleared.
using StopFlag = std::atomic<bool>;

struct ConversionRequest {
    std::string inputPath;
    std::string outputPath;
    int mode = 0;         // which status line: 0 the single-file one, anything else the folder one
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

    bool Probe();
    // Where the record loop begins: the start, or the key frame a clip begins with.
    bool PlaceStart();
    bool OpenOutputs();
    // Every joined recording can be read, plays, and matches the first in codec, size and rate.
    bool CheckJoined(int width, int height);
    // Why the recording at path cannot follow the first one; "" when it can.
    std::string JoinProblem(const std::string& path, int width, int height);
    // The next joined recording, when the current one has ended; false when none is left.
    bool OpenNextInput();
    void RunRecords();
    // The next record into the payload buffer; false at the end or at a malformed record.
    bool NextRecord();
    // The current frame's NAL units behind their lengths, for an output that takes them so.
    bool PrefixLengths();
    void Dispatch();
    // Moves the reading past the damage at offset; false when no whole record comes after it.
    bool SkipDamage(uint64_t offset);
    void WriteVideo();
    void ReportProgress();
    void Finish();

    void ShowStatus(const std::string& text);
    void End(ConversionResult result, std::string reason, int avError = 0);

    const ConversionRequest m_request;
    const std::string m_inName;
    const std::string m_outName;
    ConverterHost& m_host;
    RecordingInfo m_recording;
    ConversionOutcome m_outcome;
    std::unique_ptr<Resources> m_resources;
};

}  // namespace kestrel

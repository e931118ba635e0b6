// kestrel-convert --info: the facts about a recording, gathered by reading it without writing anything.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "cli/activity.h"
#include "convert/converter_host.h"
#include "recording/avhead.h"

namespace kestrel::cli {

struct RecordingFacts {
    std::string path;
    std::string error;    // the recording could not be read at all
    std::string refusal;  // why a conversion would refuse it; "" when it would convert
    uint64_t size = 0;
    bool opened = false;   // its size is known
    bool scanned = false;  // its records were read: the counts and the video's facts are known
    bool rateUnusable = false;  // the first header's frame rate is none a conversion can use
    int timingRate = DEFAULT_FRAME_RATE;  // the rate the MP4 is timed at, as the record source gives it
    // The video, from the first key frame's parameter sets and the first header.
    bool hevc = false;
    bool haveVideo = false;
    std::string profile;
    int level = -1;  // as coded: H.264 level_idc, H.265 general_level_idc
    int width = 0;
    int height = 0;
    int headerRate = 0;       // frames per second in the first header, as recorded
    double streamRate = 0;    // from the parameter sets' timing, 0 when they have none
    int64_t records = 0;
    int64_t videoRecords = 0;
    int64_t keyFrames = 0;
    int64_t bPictures = 0;
    bool reordered = false;  // decode order differs from display order
    int64_t alawRecords = 0;
    int64_t alawSamples = 0;
    int64_t adpcmRecords = 0;
    int64_t adpcmSamples = 0;
    std::vector<SoundFill> soundFills;  // silence a conversion would put where the sound is missing
    int64_t unknownRecords = 0;
    std::string unknownTypes;  // "5, 9"
    // The first malformed record: number from 1, byte offset, recorded time there.
    int64_t malformedRecord = 0;
    uint64_t malformedOffset = 0;
    double malformedSeconds = 0;
    // A read that failed: where, and its errno; the recording cannot be read whole.
    uint64_t readErrorOffset = 0;
    int readErrno = 0;
    // The MP4 a conversion would write: a stopped conversion left it there, marked incomplete.
    std::string output;
    bool outputIncomplete = false;
    // --thumbnail: the PNG written, or why none could be
    std::string thumbnail;
    std::string thumbnailError;
    // --salvage: every damaged stretch, as a salvaging conversion would pass over them.
    bool salvage = false;
    std::vector<DamagedStretch> damaged;
    // The P-frame bytes of each second, from the headers, and the busy stretches among them.
    ActivityFacts activity;

    int FrameRate() const;      // the rate the MP4 is timed at: the header's, or 25 where it is unusable
    double Duration() const;    // recorded time of the video
};

// How far a scan got: bytes read of the recording's size and the recorded time reached.
using ScanProgress = std::function<void(uint64_t position, uint64_t size, double mediaSeconds)>;

RecordingFacts ReadRecordingFacts(const std::string& path, bool salvage = false, const ScanProgress& progress = {});

// Why a conversion would refuse the recording as soon as it opens it (not a recording, not a
// regular file, a first key frame that cannot be decoded); "" when it would begin. Reads the first
// record only.
std::string RefusalAtStart(const std::string& path);

}  // namespace kestrel::cli

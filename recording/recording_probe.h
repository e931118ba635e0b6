// What the first record of a recording says about all of it: codec, frame rate, parameter sets.
#pragma once

#include <cstdint>
#include <string>

#include "recording/record_reader.h"
#include "recording/spspps.h"

namespace kestrel {

struct RecordingInfo {
    bool isHevc = false;
    int frameRate = 0;  // the first header's, as recorded
    int firstType = -1;  // the first record's type, once its payload could be read
    uint32_t firstLength = 0;
    // H.264 only: the bytes ExtractSpsPps took from the first key frame.
    uint8_t spsPps[SPSPPS_CAPACITY] = {};
    int spsPpsSize = 0;
};

// Why the first record read into databuff (a payload buffer) cannot begin a recording: "" when it
// can, and info is filled. A read that failed is the caller's to tell from the reader's Error().
// Leaves the reader behind the first record.
std::string FirstRecordProblem(RecordReader& reader, uint8_t* databuff, RecordingInfo& info);

}  // namespace kestrel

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

// Reads the first record into databuff (a payload buffer) and decides whether the recording can be
// converted. Returns "" and fills info when it can, else the reason it cannot. Leaves the reader
// behind the first record.
std::string ProbeFirstRecord(RecordReader& reader, uint8_t* databuff, RecordingInfo& info);

}  // namespace kestrel

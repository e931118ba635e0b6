// What the first record of a recording says about all of it: codec, frame rate, parameter sets.
#pragma once

#include <cstdint>
#include <string>

#include "common/problem.h"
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

// Reads the first record into buffer (a payload buffer): none when it can begin a recording, and
// info is filled; a refusal with the reason, or the read that failed. Leaves the reader behind it.
Problem CheckFirstRecord(RecordReader& reader, uint8_t* buffer, RecordingInfo& info);

// A regular file at path that begins with a well-formed record header: a recording, whatever its
// name, which no output may take the place of.
bool HoldsRecording(const std::string& path);

}  // namespace kestrel

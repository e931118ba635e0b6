// Where a clip of a recording begins and ends, found from its record headers alone.
#pragma once

#include <cstdint>
#include <string>

#include "recording/record_source.h"

namespace kestrel {

struct ClipPlan {
    uint64_t startOffset = 0;         // the record of the key frame the clip begins with
    int64_t recordsBefore = 0;        // records ahead of it
    uint32_t startLength = 0;         // its payload's length
    int64_t firstFrame = 0;           // its frame number, from 0
    int64_t samplesBefore = 0;        // audio samples in the records before it
    int64_t endFrame = INT64_MAX;     // frames before this one are in the clip
    int64_t startSample = 0;          // the clip's sound, in samples of the recording
    int64_t endSample = INT64_MAX;
    double recordingSeconds = 0;      // the whole recording's recorded time
};

// Audio samples a record brings: one per A-law byte, two per ADPCM byte, none for other records.
int64_t AudioSamplesOf(const AvHead& head);

// Plans the span [from, to) in recorded seconds (to < 0: to the end) from the records of source,
// opened with headersOnly: it begins at the last key frame at or before from. None when it can be
// cut, else the refusal that says why not.
Problem PlanClip(RecordSource& source, double from, double to, ClipPlan& plan);

}  // namespace kestrel

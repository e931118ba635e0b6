// Finding where whole records begin again after a damaged stretch of a recording.
#pragma once

#include <atomic>
#include <cstdint>

#include "recording/record_reader.h"

namespace kestrel {

// The first position after from where a record header passes the reading rules (magic, length
// within the limit, a type the recording uses) and the header its length points to passes them
// too, or the file ends exactly there. The file's size when there is none, or when stop is set
// while it searches. Stretches that cannot be read are passed over; the errno of the last one goes
// to *readError, where the first begins to *unreadableAt and how many bytes they hold to
// *unreadable, when given.
uint64_t FindNextRecord(const RecordReader& reader, uint64_t from, const std::atomic<bool>* stop = nullptr,
                        int* readError = nullptr, uint64_t* unreadableAt = nullptr, uint64_t* unreadable = nullptr);

}  // namespace kestrel

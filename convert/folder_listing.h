// The recordings of a folder and their order, as every front end lists them.
#pragma once

#include <string>
#include <system_error>
#include <vector>

namespace kestrel {

// The recordings of a folder: entries that are not folders and whose names end in ".h264" in any
// case, in name order (RecordingNameLess). A folder that cannot be opened or read to its end sets
// *error (when given) and yields what was read before.
std::vector<std::string> FindRecordings(const std::string& folder, std::error_code* error = nullptr);
// The name rule of FindRecordings: a name (no folder) that ends in ".h264" in any case.
bool IsRecordingFileName(const std::string& name);

// Name order of a folder's entries: case-insensitive (ASCII letters as capitals), then by bytes.
// It is the order the window's first platform delivers a folder search in; Linux lists a folder in
// no particular order, so both front ends sort.
bool RecordingNameLess(const std::string& a, const std::string& b);

}  // namespace kestrel

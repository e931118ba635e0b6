// A contact sheet of a recording: key frames at even intervals, or at its busy stretches, scaled and
// laid out in a grid, each with its recorded time under it, as one PNG.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/problem.h"

namespace kestrel {

// Columns and rows each 1 to 16; a cell fits in a box of 16 to 1024 pixels.
inline constexpr int kMaxSheetColumns = 16;
inline constexpr int kMaxSheetRows = 16;
inline constexpr int kMinSheetBox = 16;
inline constexpr int kMaxSheetBox = 1024;
// Between the cells and around them, pixels.
inline constexpr int kSheetGap = 4;

struct SheetRequest {
    int columns = 4;
    int rows = 4;
    int box = 256;      // each picture fits in box x box, its shape kept
    bool busy = false;  // pick the key frames in the busy stretches
};

// What a sheet shows.
struct SheetFacts {
    int cellWidth = 0, cellHeight = 0;  // each picture
    int labelHeight = 0;                // the strip under it that holds its time
    bool busyFound = false;             // with busy: there were stretches (else even intervals)
    std::vector<double> times;          // the recorded time of each cell's key frame, in order
};

// "COLSxROWS" (4x4), each within its bounds.
bool ParseSheetSize(const char* text, int& columns, int& rows);

// Decodes only key frames: the first one first, refused as the thumbnail refuses it; a later one
// that does not decode leaves its cell blank. Reads the record headers and the chosen payloads.
Problem RenderSheet(const std::string& input, const SheetRequest& request, const std::string& output,
                    std::vector<uint8_t>& png, SheetFacts* facts = nullptr);

}  // namespace kestrel

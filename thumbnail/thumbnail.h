// A recording's first picture as a small PNG, for the file manager's view of a recorder's stick.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/problem.h"

namespace kestrel {

struct PictureSize {
    int width = 0;
    int height = 0;
};

// The size a picture of width x height, its pixels sarNum:sarDen wide (0 or less when unknown:
// square), is shown at inside a square of side box: its shape kept, never larger than shown.
PictureSize FitInBox(int width, int height, int sarNum, int sarDen, int box);

// The recording's first key frame, decoded with the decoder the conversion checks it with, scaled
// to fit in box x box, as PNG bytes in png. Reads the first record only, and refuses what a
// conversion refuses; output (may be empty) is refused when it names the recording.
Problem RenderThumbnail(const std::string& input, int box, const std::string& output, std::vector<uint8_t>& png);

// Writes png to path, created or truncated; a regular file that could not be written whole is
// removed.
Problem WriteThumbnail(const std::string& path, const std::vector<uint8_t>& png);

// Puts png at path whole or not at all: written to a hidden file beside it, then renamed over
// what stands there, which must be a regular file (a link is refused, not followed).
Problem ReplaceThumbnail(const std::string& path, const std::vector<uint8_t>& png);

}  // namespace kestrel

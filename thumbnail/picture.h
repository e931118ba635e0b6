// The thumbnailer's picture steps, shared by the single picture and the contact sheet.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/problem.h"
#include "thumbnail/thumbnail.h"

struct AVFrame;

namespace kestrel {

class RecordReader;

struct FrameFree {
    void operator()(AVFrame* f) const;
};
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;

// Whether path names the file reader has open (an output that would replace the recording).
bool NamesRecording(const RecordReader& reader, const std::string& path);

// The picture scaled to size as packed RGB, with the matrix and range it signals.
Problem ScaleToRgb(const AVFrame& picture, PictureSize size, FramePtr& rgb);

// A packed RGB frame as PNG bytes, by libavcodec's encoder.
Problem EncodePng(const AVFrame& rgb, std::vector<uint8_t>& png);

}  // namespace kestrel

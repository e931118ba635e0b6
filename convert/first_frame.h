// Whether the first key frame of a recording decodes with the configuration its MP4 will carry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/problem.h"
#include "mp4out/mp4_output.h"
#include "recording/recording_probe.h"

namespace kestrel {

// The video configuration the MP4 gets: for H.264 the taken parameter sets when they are whole
// (else none, and libavformat builds them from the first packet); for H.265 always none.
VideoConfig VideoConfigOf(const RecordingInfo& recording);

// Decodes payload (padded with zeros, as the payload buffer is) with libavcodec configured as the
// MP4 will be. None when a picture comes out, concealed damage included; otherwise the refusal
// that says why not. The picture's size goes to *width and *height when they are given.
Problem CheckFirstKeyFrame(const VideoConfig& video, const uint8_t* payload, size_t size, int* width = nullptr,
                           int* height = nullptr);

}  // namespace kestrel

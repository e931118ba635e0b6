// Whether the first key frame of a recording decodes with the configuration its MP4 will carry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "common/problem.h"
#include "mp4out/mp4_output.h"
#include "recording/recording_probe.h"

struct AVCodecContext;
struct AVFrame;

namespace kestrel {

struct DecoderFree {
    void operator()(AVCodecContext* c) const;
};
using DecoderPtr = std::unique_ptr<AVCodecContext, DecoderFree>;

// The video configuration the MP4 gets: for H.264 the taken parameter sets when they are whole
// (else none, and libavformat builds them from the first packet); for H.265 always none.
VideoConfig VideoConfigOf(const RecordingInfo& recording);

// libavcodec's decoder for video configured as the MP4 will be, on one thread. Without deblock
// it skips the loop filter: whether a picture decodes does not depend on it.
Problem OpenKeyFrameDecoder(const VideoConfig& video, bool deblock, DecoderPtr& decoder);

// Decodes payload (padded with zeros, as the payload buffer is) as a stream of one key frame, into
// picture. None when a picture comes out, concealed damage included; otherwise the refusal that
// says why not.
Problem DecodeKeyFrame(AVCodecContext* decoder, const uint8_t* payload, size_t size, AVFrame* picture);

// Both of the above, without the loop filter. The picture's size goes to *width and *height when
// they are given.
Problem CheckFirstKeyFrame(const VideoConfig& video, const uint8_t* payload, size_t size, int* width = nullptr,
                           int* height = nullptr);

}  // namespace kestrel

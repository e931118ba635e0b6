// MP4 files of the committed H.264 stream's first frames, written through Mp4Output, for the tests
// of its file handling.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/packet.h>
#include <libavutil/error.h>
}

#include "mp4out/mp4_output.h"
#include "tests/support/probe.h"
#include "tests/support/process.h"
#include "tests/support/recording_builder.h"

namespace kestrel::test {

inline constexpr int kMp4Frames = 24;  // the stream's first group of pictures: its key frame and the P frames after it
inline constexpr int64_t kFrameMicroseconds = 40000;

// Frames [from, to) of the stream into out, as a conversion writes them when the track header comes
// from the first packet; 0 or the first failed write.
inline int WriteFrames(Mp4Output& out, int from = 0, int to = kMp4Frames)
{
    const Frames& f = StreamFrames();
    AVPacket* packet = av_packet_alloc();
    int ret = packet != nullptr ? 0 : AVERROR(ENOMEM);
    for (int i = from; i < to && ret >= 0; ++i) {
        const std::vector<uint8_t>& bytes = i == 0 ? f.key : f.p.at(static_cast<size_t>(i - 1));
        ret = av_new_packet(packet, static_cast<int>(bytes.size()));
        if (ret < 0) break;
        std::memcpy(packet->data, bytes.data(), bytes.size());
        packet->stream_index = out.VideoStreamIndex();
        packet->pts = packet->dts = i * kFrameMicroseconds;
        packet->duration = kFrameMicroseconds;
        if (i == 0) packet->flags |= AV_PKT_FLAG_KEY;
        ret = out.WritePacket(packet);
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    return ret;
}

// The md5s of the stream's first frames, decoded by ffmpeg from the elementary stream itself.
inline std::vector<std::string> StreamHashes(int frames = kMp4Frames)
{
    std::vector<std::string> h = FrameHashes(DataFile("testsrc-h264-320x240.264"));
    if (h.size() > static_cast<size_t>(frames)) h.resize(static_cast<size_t>(frames));
    return h;
}

// The MP4's "comment" tag as ffprobe lists it among the format's tags; empty for none.
inline std::string FormatComment(const std::string& mp4)
{
    RunResult r = RunProgram({"ffprobe", "-v", "error", "-show_entries", "format_tags=comment", "-of",
                              "default=noprint_wrappers=1:nokey=1", mp4});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    while (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
    return r.out;
}

}  // namespace kestrel::test

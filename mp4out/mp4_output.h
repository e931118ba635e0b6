// The MP4 file of one conversion over libavformat: a video stream (index 0) and an AAC stream (index 1).
#pragma once

#include <cstdint>

#include "mp4out/trace.h"

struct AVFormatContext;
struct AVStream;
struct AVOutputFormat;
struct AVPacket;

namespace kestrel {

struct Mp4Handles {
    AVFormatContext* m_pFmtCtx = nullptr;
    AVStream* m_pVideoStream = nullptr;
    AVStream* m_pAudioStream = nullptr;
    const AVOutputFormat* m_pOutFmt = nullptr;
};

// Creates outputPath with its header written. spsPps (Annex-B) becomes the H.264 extradata when
// spsPpsSize > 0. Returns 0, or -1 with nothing left open. Only ever opens a local file.
int OpenOutput(Mp4Handles& out, const char* outputPath, int isHevc, const uint8_t* spsPps, int spsPpsSize,
               TraceSink& trace);

// Writes the trailer and releases everything; returns the trailer's result.
int CloseOutput(Mp4Handles& out);

// Releases everything without a trailer; the file keeps what the header put there.
void AbandonOutput(Mp4Handles& out);

// The packet must not be reference-counted; libavformat copies its data and hands it back blank.
int WritePacket(Mp4Handles& out, AVPacket* packet);

}  // namespace kestrel

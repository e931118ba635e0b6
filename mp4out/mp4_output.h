// The MP4 file of one conversion over libavformat: a video stream (index 0) and an AAC stream (index 1).
#pragma once

#include <cstdint>
#include <string>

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
    int m_nWriteError = 0;  // the first failed packet write (a negative AVERROR), 0 while all went well
};

// Creates outputPath with its header written. spsPps (Annex-B) becomes the H.264 extradata when
// spsPpsSize > 0. Returns 0, or -1 with nothing left open and, when libavformat gave one, its error
// code in *avError. Only ever opens a local file.
int OpenOutput(Mp4Handles& out, const char* outputPath, int isHevc, const uint8_t* spsPps, int spsPpsSize,
               TraceSink& trace, int* avError = nullptr);

// Writes the trailer and releases everything. 0, or the first error of the trailer, of the I/O
// context's error state and of closing the file: any of them means the file is not finished.
int CloseOutput(Mp4Handles& out);

// Releases everything without a trailer; the file keeps what the header put there.
void AbandonOutput(Mp4Handles& out);

// The packet must not be reference-counted; libavformat copies its data and hands it back blank.
// Returns the write's result, or the I/O context's error when the write hid it; the first error is
// kept in m_nWriteError.
int WritePacket(Mp4Handles& out, AVPacket* packet);

// The text av_strerror gives for a libavformat error code.
std::string AvErrorText(int error);

}  // namespace kestrel

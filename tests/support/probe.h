// Reads an MP4 back with FFmpeg's own tools: streams, packets, frame hashes, decoded sound; and a
// file's SHA-256 with sha256sum.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace kestrel::test {

struct ProbedPacket {
    int64_t pts = 0;
    int64_t dts = 0;
    int64_t duration = 0;
    bool key = false;
    int64_t size = 0;
};

// One map of ffprobe's fields per stream, in stream order.
std::vector<std::map<std::string, std::string>> ProbeStreams(const std::string& file);

// Packets of the first stream of a kind ("v" or "a"), in file order, in the stream's time base.
std::vector<ProbedPacket> ProbePackets(const std::string& file, const std::string& kind);

// The first video stream's extradata (an MP4's avcC or hvcC record) as ffprobe reads it.
std::vector<uint8_t> VideoExtradata(const std::string& file);

// The md5 of every decoded video frame, in output order; format "" lets ffmpeg guess from the file.
std::vector<std::string> FrameHashes(const std::string& file, const std::string& format = "");

// The first audio stream decoded to 16-bit mono at 8000 Hz.
std::vector<int16_t> DecodeAudio(const std::string& file);

// Silent when the whole file decodes without a message.
std::string DecodeErrors(const std::string& file);

// The file's SHA-256 in hex as sha256sum gives it (a failure of the tool fails the test).
std::string Sha256sum(const std::string& file);

// The frequency (Hz, 10 Hz steps) with the most energy, and the RMS level, of a stretch of samples.
double DominantFrequency(const std::vector<int16_t>& samples, size_t begin, size_t count);
double Rms(const std::vector<int16_t>& samples, size_t begin, size_t count);
// The mean absolute difference of two pictures' bytes; 255 when their sizes differ or they are empty.
double MeanAbsoluteDifference(const std::string& a, const std::string& b);

}  // namespace kestrel::test

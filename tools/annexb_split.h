// Cuts an Annex-B H.264 or H.265 elementary stream into access units, one per recording record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kestrel::mkrec {

enum class Codec { H264, H265 };

struct NalUnit {
    size_t offset = 0;  // first byte after the start code
    size_t size = 0;    // without trailing zero bytes
};

struct AccessUnit {
    std::vector<uint8_t> bytes;  // every NAL unit behind a 00 00 00 01 start code
    bool key = false;            // holds an IDR (H.264) or IRAP (H.265) picture
    int nalCount = 0;
};

// The NAL units of a byte stream in order. Bytes before the first start code are skipped, and
// empty NAL units (two start codes in a row) are left out.
std::vector<NalUnit> FindNalUnits(const uint8_t* data, size_t size);

int NalType(Codec codec, const uint8_t* nal, size_t size);

// Access unit delimiters are dropped: a record already marks where its picture starts. NAL units after
// the last picture of the stream are kept with that picture, so only the delimiters go missing.
std::vector<AccessUnit> SplitAccessUnits(const uint8_t* data, size_t size, Codec codec);

}  // namespace kestrel::mkrec

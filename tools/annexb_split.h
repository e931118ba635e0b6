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

// One NAL unit of an access unit with the start code in front of it, as bytes[begin, end).
struct NalPiece {
    size_t begin = 0;
    size_t end = 0;
    int type = -1;
};

struct AccessUnit {
    std::vector<uint8_t> bytes;   // its NAL units, each behind its start code
    std::vector<NalPiece> nals;   // bytes cut at the start codes, in order
    bool key = false;             // holds an IDR (H.264) or IRAP (H.265) picture
    int nalCount = 0;
};

enum class StartCodes {
    Rewrite,  // every NAL unit behind 00 00 00 01, access unit delimiters dropped
    Keep,     // the source's bytes unchanged: 3- and 4-byte start codes, delimiters, trailing zeros
};

// The NAL units of a byte stream in order. Bytes before the first start code are skipped, and
// empty NAL units (two start codes in a row) are left out.
std::vector<NalUnit> FindNalUnits(const uint8_t* data, size_t size);

int NalType(Codec codec, const uint8_t* nal, size_t size);

// With Rewrite, access unit delimiters are dropped: a record already marks where its picture starts.
// NAL units after the last picture of the stream are kept with that picture. With Keep, the access
// units laid end to end are the stream from its first start code on.
std::vector<AccessUnit> SplitAccessUnits(const uint8_t* data, size_t size, Codec codec,
                                         StartCodes startCodes = StartCodes::Rewrite);

// The access unit without the NAL units of the given types.
AccessUnit WithoutNalTypes(const AccessUnit& au, const std::vector<int>& types);
// The access unit with each NAL unit of the type given count times in a row.
AccessUnit WithNalTypeRepeated(const AccessUnit& au, int type, int count);

}  // namespace kestrel::mkrec

/*
 * Finds the start codes in an Annex-B byte stream, classifies the NAL units between them and
 * groups these into access units that each hold a picture. SplitAccessUnits drives this:
 * FindNalUnits yields offsets into the caller's buffer, a traits function per codec tells which
 * units belong to a picture or may open a new one, and the append helpers copy the bytes. An
 * access unit keeps the byte range and type of its pieces beside the bytes, so the two filters at
 * the end can drop or repeat NAL units without parsing again.
 */
#include "tools/annexb_split.h"

#include <algorithm>

namespace kestrel::mkrec {

namespace {

constexpr uint8_t kStartCode[4] = {0, 0, 0, 1};

struct NalTraits {
    bool vcl = false;
    bool firstSliceOfPicture = false;  // a slice that opens a new picture
    bool opensAccessUnit = false;      // a non-VCL unit that may only come before a picture
    bool delimiter = false;
    bool key = false;
};

NalTraits H264Traits(const uint8_t* nal, size_t size)
{
    NalTraits t;
    const int type = nal[0] & 0x1F;
    t.vcl = type >= 1 && type <= 5;
    // first_mb_in_slice is ue(v): a leading 1 bit codes 0, the first macroblock of a picture.
    t.firstSliceOfPicture = (type == 1 || type == 5) && size >= 2 && (nal[1] & 0x80) != 0;
    // SEI, SPS, PPS, delimiter and 14 to 18. End of sequence, end of stream and filler (10 to 12)
    // are left out, so they stay with the picture before them.
    t.opensAccessUnit = (type >= 6 && type <= 9) || (type >= 14 && type <= 18);
    t.delimiter = type == 9;
    t.key = type == 5;
    return t;
}

NalTraits H265Traits(const uint8_t* nal, size_t size)
{
    NalTraits t;
    // The type sits in the six bits below the top bit: a first byte of 0x40 gives 32, a VPS.
    const int type = (nal[0] >> 1) & 0x3F;
    t.vcl = type <= 31;
    // The header takes two bytes, so the slice header's first bit, set on a picture's first slice,
    // is the top bit of nal[2].
    t.firstSliceOfPicture = t.vcl && size >= 3 && (nal[2] & 0x80) != 0;
    // VPS, SPS, PPS, delimiter, prefix SEI and the reserved prefix types. End of sequence or
    // bitstream, filler and suffix SEI stay with the picture they follow.
    t.opensAccessUnit = (type >= 32 && type <= 35) || type == 39 || (type >= 41 && type <= 44) ||
                        (type >= 48 && type <= 55);
    t.delimiter = type == 35;
    t.key = type >= 16 && type <= 23;
    return t;
}

// The piece brings its own start code. It must not point into au.bytes, which may reallocate while
// it grows.
void AppendPiece(AccessUnit& au, const uint8_t* piece, size_t size, int type)
{
    const size_t begin = au.bytes.size();
    au.bytes.insert(au.bytes.end(), piece, piece + size);
    au.nals.push_back({begin, au.bytes.size(), type});
    ++au.nalCount;
}

void AppendRewritten(AccessUnit& au, const uint8_t* nal, size_t size, int type)
{
    const size_t begin = au.bytes.size();
    au.bytes.insert(au.bytes.end(), kStartCode, kStartCode + sizeof kStartCode);
    au.bytes.insert(au.bytes.end(), nal, nal + size);
    au.nals.push_back({begin, au.bytes.size(), type});
    ++au.nalCount;
}

// Going through AppendPiece rebases the ranges, which are relative to from.bytes. The key flag is
// not carried over; the one caller passes a unit without a picture, where it is false.
void AppendUnit(AccessUnit& to, const AccessUnit& from)
{
    for (const NalPiece& p : from.nals) AppendPiece(to, from.bytes.data() + p.begin, p.end - p.begin, p.type);
}

}  // namespace

std::vector<NalUnit> FindNalUnits(const uint8_t* data, size_t size)
{
    std::vector<NalUnit> units;
    bool inNal = false;
    size_t start = 0;
    auto finish = [&](size_t end) {
        // A NAL unit never ends in a zero byte, so zeros before a start code belong to the stream:
        // the first byte of a 4-byte start code, or trailing padding.
        while (end > start && data[end - 1] == 0) --end;
        if (end > start) units.push_back({start, end - start});
    };
    size_t i = 0;
    // The size test comes first because size - 3 would wrap on a shorter buffer.
    while (size >= 3 && i <= size - 3) {
        // A byte above 1 can't be part of a start code, so none begins at i, i + 1 or i + 2.
        if (data[i + 2] > 1) {
            i += 3;
        } else if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
            if (inNal) finish(i);
            inNal = true;
            start = i + 3;
            i += 3;
        } else {
            ++i;
        }
    }
    if (inNal) finish(size);
    return units;
}

int NalType(Codec codec, const uint8_t* nal, size_t size)
{
    if (size == 0) return -1;
    return codec == Codec::H264 ? nal[0] & 0x1F : (nal[0] >> 1) & 0x3F;
}

std::vector<AccessUnit> SplitAccessUnits(const uint8_t* data, size_t size, Codec codec, StartCodes startCodes)
{
    struct Entry {
        size_t codeStart;  // where its start code begins, the zero byte of a 4-byte one included
        NalUnit nal;
        NalTraits traits;
    };
    std::vector<Entry> entries;
    const size_t headerSize = codec == Codec::H264 ? 1 : 2;
    size_t previousEnd = 0;
    for (const NalUnit& n : FindNalUnits(data, size)) {
        size_t codeStart = n.offset - 3;
        // Takes in the zero of a 4-byte code unless it lies before the previous unit's end. In 00
        // 00 01 65 88 00 00 00 01 the second code moves from 6 back to 5.
        if (codeStart > previousEnd && data[codeStart - 1] == 0) --codeStart;
        previousEnd = n.offset + n.size;
        // The traits functions read the header without checking for an empty unit, so shorter
        // units stop here.
        if (n.size < headerSize) continue;
        const uint8_t* nal = data + n.offset;
        entries.push_back({codeStart, n, codec == Codec::H264 ? H264Traits(nal, n.size) : H265Traits(nal, n.size)});
    }

    std::vector<AccessUnit> units;
    AccessUnit current;
    bool currentHasPicture = false;
    for (size_t i = 0; i < entries.size(); ++i) {
        const Entry& e = entries[i];
        const NalTraits& t = e.traits;
        // Decided before the unit is appended, so parameter sets travel with the picture after
        // them: SPS, PPS, IDR, SPS, IDR is cut before the second SPS.
        if (currentHasPicture && (t.firstSliceOfPicture || t.opensAccessUnit)) {
            units.push_back(std::move(current));
            current = AccessUnit{};
            currentHasPicture = false;
        }
        const int type = NalType(codec, data + e.nal.offset, e.nal.size);
        if (startCodes == StartCodes::Keep) {
            const size_t end = i + 1 < entries.size() ? entries[i + 1].codeStart : size;
            AppendPiece(current, data + e.codeStart, end - e.codeStart, type);
        } else if (!t.delimiter) {
            AppendRewritten(current, data + e.nal.offset, e.nal.size, type);
        }
        if (t.vcl) currentHasPicture = true;
        if (t.key) current.key = true;
    }
    if (currentHasPicture) {
        // What is left over without a picture joins the last access unit; in a stream without
        // pictures it is dropped and the result is empty.
        units.push_back(std::move(current));
    } else if (current.nalCount > 0 && !units.empty()) {
        AppendUnit(units.back(), current);
    }
    return units;
}

AccessUnit WithoutNalTypes(const AccessUnit& au, const std::vector<int>& types)
{
    AccessUnit out;
    out.key = au.key;
    for (const NalPiece& p : au.nals) {
        if (std::find(types.begin(), types.end(), p.type) == types.end())
            AppendPiece(out, au.bytes.data() + p.begin, p.end - p.begin, p.type);
    }
    return out;
}

AccessUnit WithNalTypeRepeated(const AccessUnit& au, int type, int count)
{
    AccessUnit out;
    out.key = au.key;
    for (const NalPiece& p : au.nals) {
        for (int n = p.type == type ? count : 1; n > 0; --n)
            AppendPiece(out, au.bytes.data() + p.begin, p.end - p.begin, p.type);
    }
    return out;
}

}  // namespace kestrel::mkrec

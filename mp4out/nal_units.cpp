/*
 * Turns the NAL unit positions found in a frame into length-prefixed form, either over the start
 * codes when LengthsFitInPlace allows it or into a separate buffer sized by LengthPrefixedSize.
 */
#include "mp4out/nal_units.h"

#include <cstring>

namespace kestrel {

namespace {

void PutLength(uint8_t* at, size_t size)
{
    const auto n = static_cast<uint32_t>(size);
    // Big-endian: a size of 261 is written as 00 00 01 05.
    at[0] = static_cast<uint8_t>(n >> 24);
    at[1] = static_cast<uint8_t>(n >> 16);
    at[2] = static_cast<uint8_t>(n >> 8);
    at[3] = static_cast<uint8_t>(n);
}

}  // namespace

bool LengthsFitInPlace(const std::vector<NalUnit>& units)
{
    size_t expected = 4;
    for (const NalUnit& unit : units) {
        // After a unit at 4 of size 10 the next must start at 18; a three-byte start code puts it
        // at 17 and fails.
        if (unit.start != expected) return false;
        expected = unit.start + unit.size + 4;
    }
    return !units.empty();
}

void WriteLengthsInPlace(uint8_t* frame, const std::vector<NalUnit>& units)
{
    // Needs LengthsFitInPlace to have held: behind a three-byte start code this would overwrite
    // the previous unit's last byte.
    for (const NalUnit& unit : units) PutLength(frame + unit.start - 4, unit.size);
}

size_t LengthPrefixedSize(const std::vector<NalUnit>& units)
{
    size_t size = 0;
    for (const NalUnit& unit : units) size += 4 + unit.size;
    return size;
}

void WriteLengthPrefixed(const uint8_t* frame, const std::vector<NalUnit>& units, uint8_t* out)
{
    for (const NalUnit& unit : units) {
        PutLength(out, unit.size);
        if (unit.size > 0) std::memcpy(out + 4, frame + unit.start, unit.size);
        out += 4 + unit.size;
    }
}

std::vector<uint8_t> HevcParameterSets(const uint8_t* frame, size_t size)
{
    constexpr int VPS = 32;
    constexpr int PPS = 34;
    std::vector<NalUnit> units;
    FindNalUnits(frame, size, units);
    std::vector<uint8_t> sets;
    for (const NalUnit& u : units) {
        // An empty unit has no header byte to read.
        if (u.size == 0) continue;
        // The type is the six bits below the top one: 0x42 gives 33, a sequence parameter set.
        const int type = (frame[u.start] >> 1) & 0x3F;
        if (type < VPS || type > PPS) continue;
        sets.insert(sets.end(), {0, 0, 0, 1});
        sets.insert(sets.end(), frame + u.start, frame + u.start + u.size);
    }
    return sets;
}

}  // namespace kestrel

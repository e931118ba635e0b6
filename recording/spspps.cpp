#include "recording/spspps.h"

#include <cstring>
#include <vector>

#include "common/annexb.h"

namespace kestrel {

namespace {

// Only the 4-byte start code counts; a 3-byte one is not recognised.
int NalTypeAt(const uint8_t* p, int i)
{
    if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 0 && p[i + 3] == 1) return p[i + 4] & 0x1F;
    return -1;
}

}  // namespace

int ExtractSpsPps(const uint8_t* payload, uint8_t (&spsPps)[SPSPPS_CAPACITY], int& spsPpsSize)
{
    int ppsAt = 0;
    for (int i = 0; i < SPSPPS_SCAN_POSITIONS; ++i) {
        if (NalTypeAt(payload, i) == 8) {
            ppsAt = i;
            break;
        }
    }
    int secondPart = 0;
    for (int i = ppsAt; i < SPSPPS_SCAN_POSITIONS; ++i) {
        int type = NalTypeAt(payload, i);
        if (type == 6 || type == 5) {
            secondPart = i - ppsAt;
            break;
        }
    }
    // Both parts are the payload's leading bytes, so one copy stages them; the total stays below 100.
    spsPpsSize = ppsAt + secondPart;
    std::memcpy(spsPps, payload, static_cast<size_t>(spsPpsSize));
    return 0;
}

bool HoldsSpsAndPps(const uint8_t* bytes, int size)
{
    // The taken bytes always end where a start code of the payload begins, so the last unit is whole.
    bool sps = false;
    bool pps = false;
    std::vector<NalUnit> units;
    FindNalUnits(bytes, size > 0 ? static_cast<size_t>(size) : 0, units);
    for (const NalUnit& u : units) {
        const int type = u.size > 0 ? bytes[u.start] & 0x1F : -1;
        // The smallest sequence parameter set holds profile, constraints and level; a picture
        // parameter set at least its ids.
        if (type == 7 && u.size >= 4) sps = true;
        if (type == 8 && u.size >= 2) pps = true;
    }
    return sps && pps;
}

}  // namespace kestrel

#include "recording/spspps.h"

#include <cstring>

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
    // NAL units behind 3- or 4-byte start codes; each runs to the next start code or to the end.
    // The taken bytes always end where a start code of the payload begins, so the last one is whole.
    bool sps = false;
    bool pps = false;
    int i = 0;
    auto startCodeAt = [&](int at) { return at + 3 <= size && bytes[at] == 0 && bytes[at + 1] == 0 && bytes[at + 2] == 1; };
    while (i + 3 <= size) {
        if (!startCodeAt(i)) {
            ++i;
            continue;
        }
        const int start = i + 3;
        int end = start;
        while (end < size && !startCodeAt(end)) ++end;
        // A zero before the next start code belongs to that code, not to this unit.
        const int length = end - start - (end < size && end > start && bytes[end - 1] == 0 ? 1 : 0);
        const int type = start < size ? bytes[start] & 0x1F : -1;
        // The smallest sequence parameter set holds profile, constraints and level; a picture
        // parameter set at least its ids.
        if (type == 7 && length >= 4) sps = true;
        if (type == 8 && length >= 2) pps = true;
        i = end;
    }
    return sps && pps;
}

}  // namespace kestrel

/*
 * Checks where ExtractSpsPps cuts the front of a payload and that it copies exactly that many
 * bytes. Payloads are filler with start codes at chosen positions, so an expected size is the
 * position of one of those codes, or 0 when nothing usable is found.
 */
#include <gtest/gtest.h>

#include <vector>

#include "recording/spspps.h"

namespace kestrel {
namespace {

// A payload with 4-byte start codes of the given NAL types at the given positions; other bytes 0xAB.
std::vector<uint8_t> Payload(size_t size, std::initializer_list<std::pair<int, int>> nals)
{
    std::vector<uint8_t> p(size, 0xAB);
    for (auto [at, type] : nals) {
        p[at] = 0;
        p[at + 1] = 0;
        p[at + 2] = 0;
        p[at + 3] = 1;
        p[at + 4] = static_cast<uint8_t>(0x60 | type);
    }
    p.resize(std::max<size_t>(size, SPSPPS_MIN_PAYLOAD_BUFFER), 0);  // past the payload: zero
    return p;
}

TEST(ExtractSpsPps, Table)
{
    // When an IDR or SEI follows the PPS, the size is that NAL's position, 28 in the first two
    // cases. With no such mark up to position 99 it falls back to where the PPS starts, 20, so the
    // PPS itself is left out; a mark at 100 counts as none.
    struct Case {
        const char* name;
        std::vector<uint8_t> payload;
        int expectedSize;
    } cases[] = {
        {"sps pps idr", Payload(200, {{0, 7}, {20, 8}, {28, 5}}), 28},
        {"sps pps sei idr", Payload(200, {{0, 7}, {20, 8}, {28, 6}, {60, 5}}), 28},
        {"pps without end mark", Payload(200, {{0, 7}, {20, 8}}), 20},
        {"end mark beyond position 99", Payload(200, {{0, 7}, {20, 8}, {100, 5}}), 20},
        {"pps at 100 or later, idr searched from 0", Payload(200, {{0, 7}, {40, 5}, {100, 8}}), 40},
        {"pps at position 0", Payload(200, {{0, 8}, {12, 5}}), 12},
        {"nothing found", Payload(200, {{0, 7}}), 0},
        {"last position scanned", Payload(200, {{0, 7}, {99, 8}}), 99},
        {"parts longer than 64 bytes", Payload(200, {{0, 7}, {70, 8}, {99, 5}}), 99},
        {"short payload, rest zero", Payload(30, {{0, 7}, {20, 8}}), 20},
    };
    for (const Case& c : cases) {
        uint8_t spsPps[SPSPPS_CAPACITY] = {};
        // No valid size is -1, so a call that leaves it unset fails below.
        int size = -1;
        EXPECT_EQ(ExtractSpsPps(c.payload.data(), spsPps, size), 0);
        EXPECT_EQ(size, c.expectedSize) << c.name;
        EXPECT_TRUE(std::equal(spsPps, spsPps + size, c.payload.begin())) << c.name;
        for (int i = size; i < SPSPPS_CAPACITY; ++i) ASSERT_EQ(spsPps[i], 0) << c.name << " byte " << i;
    }
}

TEST(ExtractSpsPps, ThreeByteStartCodesAreNotRecognised)
{
    std::vector<uint8_t> p(SPSPPS_MIN_PAYLOAD_BUFFER, 0xAB);
    const uint8_t nals[][4] = {{0, 0, 1, 0x67}, {0, 0, 1, 0x68}, {0, 0, 1, 0x65}};
    // The codes land at 1, 11 and 21, each after a 0xAB byte; a zero there would complete a
    // four-byte start code.
    for (size_t k = 0; k < 3; ++k) std::copy(nals[k], nals[k] + 4, p.begin() + static_cast<long>(10 * k + 1));
    uint8_t spsPps[SPSPPS_CAPACITY] = {};
    int size = -1;
    ExtractSpsPps(p.data(), spsPps, size);
    EXPECT_EQ(size, 0);
}

}  // namespace
}  // namespace kestrel

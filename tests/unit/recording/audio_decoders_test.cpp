/*
 * Checks the ADPCM and A-law decoders against values worked out by hand. ADPCM carries an index
 * and a predictor in its state from one nibble to the next, so those cases check the state left
 * behind as well as the samples. A-law maps each byte by itself and is compared with a second
 * expansion over all 256 codes. Both decoders return output bytes, two per sample, not a sample
 * count.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "recording/audio_decoders.h"

namespace kestrel {
namespace {

TEST(AdpcmDecode, WorkedValues)
{
    // The high nibble is decoded first. In the first case the step at index 0 is 7, so nibble 7
    // adds 7 x 7 / 4 + 7 / 8 = 12 and raises the index to 8. The step there is 16, so nibble 0
    // adds 16 / 8 = 2, which gives 14 and lowers the index to 7.
    struct Case {
        std::vector<uint8_t> bytes;
        int index, predictor;
        std::vector<int16_t> samples;
        int endIndex, endPredictor;
    } cases[] = {
        {{0x70}, 0, 0, {12, 14}, 7, 14},
        {{0x7F}, 0, 0, {12, -18}, 16, -18},
        {{0x77, 0x77, 0x77, 0x77}, 0, 0, {12, 42, 105, 241, 534, 1165, 2522, 5432}, 64, 5432},
        {{0x30}, 0, 0, {5, 5}, 0, 5},      // 3 x 7 / 4 + 7 / 8 = 5, not the reference decoder's 4
        {{0x08}, 0, 0, {0, 0}, 0, 0},      // sign with magnitude 0 subtracts 7 / 8 = 0
        {{0x80}, 10, 100, {98, 100}, 8, 100},
        {{0x07}, -1, 0, {0, 12}, 8, 12},   // index below range decodes like 0
        {{0x07}, 200, 0, {4095, 32767}, 88, 32767},
        {{0x07}, 88, 32000, {32767, 32767}, 88, 32767},
        {{0x0F}, 88, -32000, {-27905, -32768}, 88, -32768},
        {{0x00}, -32768, 32767, {32767, 32767}, 0, 32767},  // header extremes stay in range
    };
    for (const Case& c : cases) {
        AdpcmState st;
        AdpcmSetState(st, c.index, c.predictor);
        // No case expects 0x5555, so a sample left unwritten fails the comparison.
        std::vector<int16_t> out(c.bytes.size() * 2, 0x5555);
        int n = AdpcmDecode(st, c.bytes.data(), static_cast<int>(c.bytes.size()), out.data());
        EXPECT_EQ(n, static_cast<int>(4 * c.bytes.size()));
        EXPECT_EQ(out, c.samples) << "first byte " << int(c.bytes[0]) << " state " << c.index << "," << c.predictor;
        EXPECT_EQ(st.m_nAdpcmIndex, c.endIndex);
        EXPECT_EQ(st.m_nAdpcmPredictor, c.endPredictor);
    }
}

TEST(AdpcmDecode, ResetAndEmptyPayload)
{
    AdpcmState st;
    AdpcmSetState(st, 5, 5);
    EXPECT_EQ(AdpcmReset(st), 0);
    EXPECT_EQ(st.m_nAdpcmIndex, -1);
    EXPECT_EQ(st.m_nAdpcmPredictor, -1);
    int16_t out[2] = {7, 7};
    // With a length of 0 the null payload is accepted and the output keeps its 7s.
    EXPECT_EQ(AdpcmDecode(st, nullptr, 0, out), 0);
    EXPECT_EQ(out[0], 7);
}

// The G.711 A-law expansion written from its definition: sign, 3-bit exponent, 4-bit mantissa,
// even bits inverted.
int ReferenceAlaw(uint8_t code)
{
    const int v = code ^ 0x55;
    const int exponent = (v >> 4) & 7;
    const int mantissa = v & 0x0F;
    // For 0xAA, v is 0xFF: exponent 7 and mantissa 15 give (240 + 264) << 6 = 32256. Exponent 0
    // has no implied leading bit and is not shifted.
    int magnitude = exponent == 0 ? (mantissa << 4) + 8 : ((mantissa << 4) + 0x108) << (exponent - 1);
    return (v & 0x80) != 0 ? magnitude : -magnitude;
}

TEST(AlawToLinear, AllCodesMatchG711)
{
    for (int c = 0; c < 256; ++c) EXPECT_EQ(AlawToLinear(static_cast<uint8_t>(c)), ReferenceAlaw(static_cast<uint8_t>(c))) << c;
    const std::pair<uint8_t, int16_t> worked[] = {{0xD5, 8}, {0x55, -8}, {0x80, 5504}, {0x00, -5504}, {0xAA, 32256}, {0x2A, -32256}};
    for (auto [code, value] : worked) EXPECT_EQ(AlawToLinear(code), value) << int(code);
}

TEST(G711aDecode, OneSamplePerByte)
{
    const uint8_t payload[] = {0xD5, 0x55, 0xAA};
    int16_t out[4] = {1, 1, 1, 1};
    EXPECT_EQ(G711aDecode(payload, 3, out), 6);
    EXPECT_EQ(out[0], 8);
    EXPECT_EQ(out[1], -8);
    EXPECT_EQ(out[2], 32256);
    // The fourth sample keeps its 1: three bytes must write exactly three samples.
    EXPECT_EQ(out[3], 1);
    EXPECT_EQ(G711aDecode(payload, 0, out), 0);
}

}  // namespace
}  // namespace kestrel

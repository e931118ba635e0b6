/*
 * Expands A-law and ADPCM payload bytes to 16-bit samples. Begin picks the codec from a record's
 * header and, for ADPCM, loads the decoder state from it. Decode then carries that state on from
 * one piece of the payload to the next, so Begin comes before a record's first piece. A-law needs
 * no state and is looked up in a table filled at start-up.
 */
#include "recording/audio_decoders.h"

#include "recording/avhead.h"

#include <algorithm>

namespace kestrel {

const int AdpcmStepTable[89] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,    28,
    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,   118,
    130,   143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,   494,
    544,   598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,
    2272,  2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,
    9493,  10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};

const int AdpcmIndexTable[8] = {-1, -1, -1, -1, 2, 4, 6, 8};

int AdpcmReset(AdpcmState& state)
{
    state.m_nAdpcmIndex = -1;
    state.m_nAdpcmPredictor = -1;
    return 0;
}

int AdpcmSetState(AdpcmState& state, int index, int predictor)
{
    state.m_nAdpcmIndex = index;
    state.m_nAdpcmPredictor = predictor;
    return 0;
}

// From the reset state (-1, -1), code 7 takes index 0 and step 7: the difference is 7 * 7 / 4 + 7
// / 8 = 12, the sample -1 + 12 = 11, and the next index 0 + 8 = 8.
int16_t AdpcmDecodeNibble(AdpcmState& state, unsigned code)
{
    const int magnitude = static_cast<int>(code & 7u);
    // The index may come straight from a header as any 16-bit value, or be -1 after a reset; the
    // clamp keeps the table access in range.
    const int index = std::clamp(state.m_nAdpcmIndex, 0, 88);
    const int step = AdpcmStepTable[index];
    // This variant's difference, not the reference decoder's bit-by-bit sum.
    const int difference = magnitude * step / 4 + step / 8;
    // A predictor loaded from outside is any int; 64 bits keep the sum from overflowing.
    const int64_t predictor =
        (code & 8u) != 0 ? int64_t{state.m_nAdpcmPredictor} - difference : int64_t{state.m_nAdpcmPredictor} + difference;
    state.m_nAdpcmPredictor = static_cast<int>(std::clamp<int64_t>(predictor, -32768, 32767));
    state.m_nAdpcmIndex = std::clamp(index + AdpcmIndexTable[magnitude], 0, 88);
    return static_cast<int16_t>(state.m_nAdpcmPredictor);
}

int AdpcmDecode(AdpcmState& state, const uint8_t* payload, int count, int16_t* out)
{
    for (int i = 0; i < count; ++i) {
        *out++ = AdpcmDecodeNibble(state, payload[i] >> 4);
        *out++ = AdpcmDecodeNibble(state, payload[i] & 0x0Fu);
    }
    return count > 0 ? 4 * count : 0;
}

// The XOR undoes A-law's bit inversion and leaves the top bit set for negative samples. Code 0xD5
// becomes 0 and gives 8; code 0x2A becomes 0xFF, segment 7, and gives -((15 * 16 + 8 + 256) << 6)
// = -32256.
int16_t AlawToLinear(uint8_t code)
{
    const int a = code ^ 0xD5;
    const int segment = (a >> 4) & 7;
    int t = (a & 0x0F) * 16 + 8;
    if (segment >= 1) t += 256;
    if (segment >= 2) t <<= segment - 1;
    return static_cast<int16_t>((a & 0x80) != 0 ? -t : t);
}

namespace {

struct AlawTable {
    int16_t values[256];
    AlawTable()
    {
        for (int c = 0; c < 256; ++c) values[c] = AlawToLinear(static_cast<uint8_t>(c));
    }
};

// Filled during static initialization, so a static initializer in another source file could still
// find zeros here.
const AlawTable kAlaw;

}  // namespace

int G711aDecode(const uint8_t* payload, int len, int16_t* out)
{
    for (int i = 0; i < len; ++i) out[i] = kAlaw.values[payload[i]];
    return len > 0 ? 2 * len : 0;
}

bool AudioRecordDecoder::Begin(const AvHead& head)
{
    // A refused record leaves the codec and the ADPCM state of the previous one in place.
    if (head.type() != FRAME_G711A && head.type() != FRAME_ADPCM) return false;
    m_bAlaw = head.type() == FRAME_G711A;
    if (!m_bAlaw) AdpcmSetState(m_adpcm, head.adpcmIndex(), head.adpcmPredictor());
    return true;
}

int AudioRecordDecoder::Decode(const uint8_t* payload, int count, int16_t* out)
{
    return m_bAlaw ? G711aDecode(payload, count, out) : AdpcmDecode(m_adpcm, payload, count, out);
}

}  // namespace kestrel

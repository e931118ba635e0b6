// G.711 A-law and the recorder's IMA ADPCM variant, decoded to 16-bit PCM. Results are in bytes.
#pragma once

#include <cstdint>

namespace kestrel {

struct AdpcmState {
    int m_nAdpcmIndex = -1;
    int m_nAdpcmPredictor = -1;
};

extern const int AdpcmStepTable[89];
extern const int AdpcmIndexTable[8];

int AdpcmReset(AdpcmState& state);
int AdpcmSetState(AdpcmState& state, int index, int predictor);
// Decodes 2 x count samples, high nibble first, into out; returns 4 x count.
int AdpcmDecode(AdpcmState& state, const uint8_t* payload, int count, int16_t* out);
// One nibble: advances the state and returns the sample.
int16_t AdpcmDecodeNibble(AdpcmState& state, unsigned code);

int16_t AlawToLinear(uint8_t code);
// Decodes len samples into out; returns 2 x len.
int G711aDecode(const uint8_t* payload, int len, int16_t* out);

}  // namespace kestrel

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

struct AvHead;

// The sound of a recording's audio records: A-law without state, ADPCM from the state each
// record's header gives. One per conversion, so the ADPCM state starts at -1, -1.
class AudioRecordDecoder {
public:
    // The record whose payload is decoded next; false for one that holds no sound.
    bool Begin(const AvHead& head);
    // PCM bytes one payload byte gives: 2 for A-law, 4 for ADPCM.
    int PcmBytesPerByte() const { return m_bAlaw ? 2 : 4; }
    bool IsAdpcm() const { return !m_bAlaw; }
    // Decodes the next count bytes of the record's payload into out; returns the PCM bytes.
    int Decode(const uint8_t* payload, int count, int16_t* out);
    const AdpcmState& Adpcm() const { return m_adpcm; }

private:
    bool m_bAlaw = true;
    AdpcmState m_adpcm;
};

}  // namespace kestrel

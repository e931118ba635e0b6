// Takes the H.264 parameter sets from the first key frame of a recording.
#pragma once

#include <cstdint>

namespace kestrel {

inline constexpr int SPSPPS_CAPACITY = 128;
// The scan looks at start-code positions 0..99, so it reads payload bytes 0..103.
inline constexpr int SPSPPS_SCAN_POSITIONS = 100;
inline constexpr int SPSPPS_MIN_PAYLOAD_BUFFER = SPSPPS_SCAN_POSITIONS + 4;

// payload: a buffer of at least SPSPPS_MIN_PAYLOAD_BUFFER bytes whose bytes past the payload are zero.
// spsPps must be cleared by the caller. Fills spsPps with the bytes ahead of the first SEI or IDR slice
// (or ahead of the picture parameter set when neither follows it) and sets spsPpsSize; returns 0.
int ExtractSpsPps(const uint8_t* payload, uint8_t (&spsPps)[SPSPPS_CAPACITY], int& spsPpsSize);

// Whether bytes (Annex-B, as ExtractSpsPps takes them) hold at least one whole sequence parameter
// set and one whole picture parameter set, so that they can configure a decoder on their own.
bool HoldsSpsAndPps(const uint8_t* bytes, int size);

}  // namespace kestrel

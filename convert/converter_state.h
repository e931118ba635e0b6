// The conversion fields of one converter: job flags, display names, parameter sets, output and
// encoder handles, ADPCM decoder state.
#pragma once

#include <atomic>
#include <cstdint>

#include "mp4out/aac_track.h"
#include "mp4out/mp4_output.h"
#include "recording/audio_decoders.h"
#include "recording/spspps.h"

namespace kestrel {

inline constexpr int DISPLAY_NAME_SIZE = 64;

struct ConverterState : Mp4Handles, AacEncoderState, AdpcmState {
    // The job thread and the window's thread share these; atomics keep the values and drop the race.
    std::atomic<int> m_bRunning{0};
    std::atomic<int> m_bBusy{0};
    std::atomic<int> m_nMode{0};
    char m_szInName[DISPLAY_NAME_SIZE] = {};
    char m_szOutName[DISPLAY_NAME_SIZE] = {};
    uint8_t m_SpsPps[SPSPPS_CAPACITY] = {};
    int m_nSpsPpsSize = 0;
};

}  // namespace kestrel

// The conversion fields the window keeps between jobs: job flags, mode, display names, and the
// parameter sets of the last H.264 recording, under the window's own names: the rest of the core
// names these things plainly (mode, inName, spsPps).
#pragma once

#include <atomic>
#include <cstdint>

#include "recording/spspps.h"

namespace kestrel {

inline constexpr int DISPLAY_NAME_SIZE = 64;

struct ConverterState {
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

// Video timestamps in microseconds, computed in single precision as the recorder's players expect.
#pragma once

#include <cstdint>

#include "recording/avhead.h"

namespace kestrel {

inline int64_t VideoPts(int64_t videonum, int framerate)
{
    const float product = static_cast<float>(videonum) * 1000000.0f;
    return static_cast<int64_t>(product / static_cast<float>(framerate));
}

inline int64_t VideoDuration(int framerate) { return static_cast<int64_t>(1000000.0f / static_cast<float>(framerate)); }

}  // namespace kestrel

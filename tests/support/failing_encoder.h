// An AAC encoder that fails as libfaac's does (a negative return), for tests: while one of these
// lives, every encode call from the given one on fails.
#pragma once

#include <atomic>
#include <cstdint>

#include "mp4out/aac_encoder.h"

namespace kestrel::test {

class FailingEncoder {
public:
    // goodCalls: how many calls encode before the first that fails.
    explicit FailingEncoder(int64_t goodCalls)
    {
        s_left = goodCalls;
        s_real = AacEncoder::ReplaceEncodeFunction(Encode);
    }
    ~FailingEncoder() { AacEncoder::ReplaceEncodeFunction(s_real); }
    FailingEncoder(const FailingEncoder&) = delete;
    FailingEncoder& operator=(const FailingEncoder&) = delete;

private:
    static int Encode(void* handle, int32_t* input, unsigned count, uint8_t* out, unsigned room)
    {
        if (s_left.fetch_sub(1) <= 0) return -1;
        return s_real(handle, input, count, out, room);
    }
    static inline std::atomic<int64_t> s_left{0};
    static inline AacEncoder::EncodeFunction s_real = nullptr;
};

}  // namespace kestrel::test

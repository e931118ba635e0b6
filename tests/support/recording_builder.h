// Writes small recordings record by record, for tests that need exact bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "recording/avhead.h"

namespace kestrel::test {

class RecordingBuilder {
public:
    // A record with the given type and payload; length defaults to the payload's size.
    RecordingBuilder& Add(int type, const std::vector<uint8_t>& payload, int field30 = 25, int64_t length = -1,
                          uint32_t magic = AVHEAD_MAGIC, int field28 = 0);
    RecordingBuilder& Raw(const std::vector<uint8_t>& bytes);
    // Drops the last n bytes.
    RecordingBuilder& Cut(size_t n);
    const std::vector<uint8_t>& bytes() const { return m_bytes; }
    void Write(const std::string& path) const;

private:
    std::vector<uint8_t> m_bytes;
};

// Frames of the committed H.264 stream (one slice per picture), with 4-byte start codes: the key
// frame with its parameter sets, then P frames.
struct Frames {
    std::vector<uint8_t> key;
    std::vector<std::vector<uint8_t>> p;
};
const Frames& StreamFrames();

}  // namespace kestrel::test

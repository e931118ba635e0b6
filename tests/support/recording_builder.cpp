#include "tests/support/recording_builder.h"

#include <cstdio>

namespace kestrel::test {

RecordingBuilder& RecordingBuilder::Add(int type, const std::vector<uint8_t>& payload, int field30, int64_t length,
                                        uint32_t magic, int field28)
{
    AvHead h;
    h.SetMagic(magic);
    h.SetType(type);
    h.SetLength(length < 0 ? static_cast<uint32_t>(payload.size()) : static_cast<uint32_t>(length));
    h.SetFrameRate(field30);
    h.SetAdpcmPredictor(field28);
    for (uint8_t b : h.bytes) m_bytes.push_back(b);
    for (uint8_t b : payload) m_bytes.push_back(b);
    return *this;
}

RecordingBuilder& RecordingBuilder::Raw(const std::vector<uint8_t>& bytes)
{
    for (uint8_t b : bytes) m_bytes.push_back(b);
    return *this;
}

RecordingBuilder& RecordingBuilder::Cut(size_t n)
{
    m_bytes.resize(n > m_bytes.size() ? 0 : m_bytes.size() - n);
    return *this;
}

void RecordingBuilder::Write(const std::string& path) const
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return;
    // An empty vector's data() may be null, which fwrite must not be given.
    if (!m_bytes.empty()) std::fwrite(m_bytes.data(), 1, m_bytes.size(), f);
    std::fclose(f);
}

}  // namespace kestrel::test

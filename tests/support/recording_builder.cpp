/*
 * Builds recording bytes in memory: Add, Raw and Cut all edit one byte vector and return the
 * builder, so chained calls lay the bytes down in call order, and Write puts the result on disk.
 * StreamFrames is separate: on its first call it splits a committed H.264 stream into frames, in a
 * form Add takes as payload, and later calls return the same object.
 */
#include "tests/support/recording_builder.h"

#include <cstdio>

#include "tests/support/process.h"

namespace kestrel::test {

RecordingBuilder& RecordingBuilder::Add(int type, const std::vector<uint8_t>& payload, int field30, int64_t length,
                                        uint32_t magic, int field28)
{
    AvHead h;
    h.SetMagic(magic);
    h.SetType(type);
    // A negative length stands for the payload's real size; zero or more is stored as given, so a
    // header can claim a size its payload lacks.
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
    // Without this test, cutting 5 bytes from 3 would wrap the unsigned size.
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

const Frames& StreamFrames()
{
    static const Frames frames = [] {
        const std::string s = ReadFile(DataFile("testsrc-h264-320x240.264"));
        std::vector<size_t> starts;  // first byte after each start code
        // Adding to i, not subtracting from size(), keeps files under 3 bytes from wrapping.
        for (size_t i = 0; i + 3 <= s.size(); ++i)
            if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) starts.push_back(i + 3);
        Frames f;
        std::vector<uint8_t> pending;
        for (size_t n = 0; n < starts.size(); ++n) {
            size_t end = n + 1 < starts.size() ? starts[n + 1] - 3 : s.size();
            while (n + 1 < starts.size() && end > starts[n] && s[end - 1] == 0) --end;
            pending.insert(pending.end(), {0, 0, 0, 1});
            pending.insert(pending.end(), s.begin() + static_cast<long>(starts[n]), s.begin() + static_cast<long>(end));
            const int type = s[starts[n]] & 0x1F;
            if (type == 5 && f.key.empty()) f.key = pending;
            if (type == 1 && !f.key.empty()) f.p.push_back(pending);
            // Other units, such as parameter sets, stay pending and lead the next slice's frame.
            if (type == 1 || type == 5) pending.clear();
        }
        return f;
    }();
    return frames;
}


}  // namespace kestrel::test

// Writes records to a recording, spoiling the ones asked for, and counts what it wrote.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <set>
#include <string>

#include "recording/avhead.h"

namespace kestrel::mkrec {

// One bit off the real magic, so a reader that checks only part of it still trips.
inline constexpr uint32_t kBadMagic = AVHEAD_MAGIC ^ 0x01000000u;
inline constexpr uint32_t kOverLength = AVHEAD_MAX_LENGTH + 1;
inline constexpr size_t kJunkPayloadSize = 16;

// Record numbers count every record written, junk included, from 0.
struct Faults {
    std::set<uint64_t> badMagic;
    std::set<uint64_t> zeroLength;                // declares 0, no payload written
    std::map<uint64_t, uint32_t> declaredLength;  // declares this, whole payload written
    std::map<uint64_t, uint32_t> truncate;        // keeps this many payload bytes and declares them
    std::map<uint64_t, int> type;
    uint64_t junkEvery = 0;  // a junk record after every this many records of the recording's own
    int junkType = 5;
};

class RecordWriter {
public:
    RecordWriter() = default;
    RecordWriter(const RecordWriter&) = delete;
    RecordWriter& operator=(const RecordWriter&) = delete;
    ~RecordWriter();

    bool Open(const std::string& path, const std::string& indexPath, const Faults& faults);
    // field28 and field30 go to the header's offsets 28 and 30 unchanged.
    bool Write(int type, const uint8_t* payload, size_t size, int field28, int field30);
    // Closes both files, then drops the last cut bytes of the recording.
    bool Finish(uint64_t cut);

    const std::string& error() const { return m_error; }
    uint64_t records() const { return m_nRecords; }
    const std::map<int, uint64_t>& typeCounts() const { return m_typeCounts; }
    uint64_t bytes() const { return m_nBytes; }

private:
    bool WriteOne(int type, const uint8_t* payload, size_t size, int field28, int field30);
    bool Fail(const std::string& what);

    std::FILE* m_pFile = nullptr;
    std::FILE* m_pIndex = nullptr;
    std::string m_path;
    std::string m_indexPath;
    Faults m_faults;
    std::string m_error;
    uint64_t m_nRecords = 0;
    uint64_t m_nOwnRecords = 0;
    uint64_t m_nBytes = 0;
    std::map<int, uint64_t> m_typeCounts;
};

}  // namespace kestrel::mkrec

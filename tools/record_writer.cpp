/*
 * Appends records, each an AvHead followed by its payload, to a recording and, if an index path
 * was given, a line describing each to a text index. Open comes first; Write then passes each
 * record to WriteOne, which applies the faults listed under that record's number, and may send a
 * junk record the same way. Fail stores a message for error(), and Finish closes both files before
 * it shortens the recording.
 */
#include "tools/record_writer.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <filesystem>

namespace kestrel::mkrec {

RecordWriter::~RecordWriter()
{
    if (m_pFile != nullptr) std::fclose(m_pFile);
    if (m_pIndex != nullptr) std::fclose(m_pIndex);
}

bool RecordWriter::Fail(const std::string& what)
{
    // The first message stays, so a later failure can't hide its cause.
    if (m_error.empty()) m_error = what;
    return false;
}

bool RecordWriter::Open(const std::string& path, const std::string& indexPath, const Faults& faults)
{
    m_path = path;
    m_indexPath = indexPath;
    m_faults = faults;
    m_pFile = std::fopen(path.c_str(), "wb");
    if (m_pFile == nullptr) return Fail(path + ": " + std::strerror(errno));
    if (!indexPath.empty()) {
        m_pIndex = std::fopen(indexPath.c_str(), "w");
        if (m_pIndex == nullptr) return Fail(indexPath + ": " + std::strerror(errno));
        if (std::fputs("# record offset type length written field28 field30 magic\n", m_pIndex) < 0) {
            return Fail(indexPath + ": write error");
        }
    }
    return true;
}

bool RecordWriter::Write(int type, const uint8_t* payload, size_t size, int field28, int field30)
{
    if (!WriteOne(type, payload, size, field28, field30)) return false;
    ++m_nOwnRecords;
    // Junk records use up record numbers but don't advance m_nOwnRecords. With junkEvery 3, own
    // records take numbers 0, 1 and 2, junk takes 3, and the next junk takes 7.
    if (m_faults.junkEvery != 0 && m_nOwnRecords % m_faults.junkEvery == 0) {
        uint8_t junk[kJunkPayloadSize];
        std::memset(junk, 0xA5, sizeof junk);
        return WriteOne(m_faults.junkType, junk, sizeof junk, 0, 0);
    }
    return true;
}

bool RecordWriter::WriteOne(int type, const uint8_t* payload, size_t size, int field28, int field30)
{
    if (m_pFile == nullptr) return Fail("recording not open");
    const uint64_t k = m_nRecords;
    if (auto t = m_faults.type.find(k); t != m_faults.type.end()) type = t->second;

    // The smaller value wins, so the write never reads past the payload: 100 bytes limited to 40
    // become 40, but limited to 200 stay 100.
    if (auto t = m_faults.truncate.find(k); t != m_faults.truncate.end()) size = std::min<size_t>(size, t->second);
    uint32_t length = static_cast<uint32_t>(size);
    size_t written = size;
    // This changes the header alone: 100 payload bytes declared as 500 are still written as 100.
    // zeroLength is applied last and overrides both earlier length faults.
    if (auto d = m_faults.declaredLength.find(k); d != m_faults.declaredLength.end()) length = d->second;
    if (m_faults.zeroLength.contains(k)) {
        length = 0;
        written = 0;
    }
    const uint32_t magic = m_faults.badMagic.contains(k) ? kBadMagic : AVHEAD_MAGIC;

    AvHead head;
    head.SetMagic(magic);
    head.SetType(type);
    head.SetLength(length);
    head.SetAdpcmPredictor(field28);
    head.SetFrameRate(field30);

    const uint64_t offset = m_nBytes;
    if (std::fwrite(head.bytes, 1, AVHEAD_SIZE, m_pFile) != AVHEAD_SIZE) return Fail(m_path + ": write error");
    if (written > 0 && std::fwrite(payload, 1, written, m_pFile) != written) return Fail(m_path + ": write error");
    m_nBytes += AVHEAD_SIZE + written;
    ++m_nRecords;
    // Counted under the type read back from the header, so a replaced type counts as the
    // replacement.
    ++m_typeCounts[head.type()];

    if (m_pIndex != nullptr &&
        std::fprintf(m_pIndex, "%" PRIu64 " %" PRIu64 " %d %" PRIu32 " %zu %d %d 0x%08" PRIX32 "\n", k, offset,
                     head.type(), length, written, head.adpcmPredictor(), head.frameRate(), magic) < 0) {
        return Fail(m_indexPath + ": write error");
    }
    return true;
}

bool RecordWriter::Finish(uint64_t cut)
{
    bool ok = true;
    if (m_pFile != nullptr) {
        // fclose flushes buffered data, so a full disk may show up only here. Clearing the pointer
        // keeps the destructor from closing the file again.
        if (std::fclose(m_pFile) != 0) ok = Fail(m_path + ": write error");
        m_pFile = nullptr;
    }
    if (m_pIndex != nullptr) {
        if (std::fclose(m_pIndex) != 0) ok = Fail(m_indexPath + ": write error");
        m_pIndex = nullptr;
    }
    // Cutting waits until the file is closed, when no buffered bytes can still extend it. Of 100
    // bytes, a cut of 30 leaves 70 and a cut of 150 leaves none.
    if (ok && cut > 0) {
        m_nBytes = cut >= m_nBytes ? 0 : m_nBytes - cut;
        std::error_code ec;
        std::filesystem::resize_file(m_path, m_nBytes, ec);
        if (ec) ok = Fail(m_path + ": " + ec.message());
    }
    return ok;
}

}  // namespace kestrel::mkrec

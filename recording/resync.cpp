#include "recording/resync.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace kestrel {

namespace {

bool IsKnownType(int type)
{
    return IsVideoType(type) || type == FRAME_G711A || type == FRAME_ADPCM;
}

// A header at pos that the reading rules accept; its length in *length.
bool HeaderAt(const RecordReader& reader, uint64_t pos, uint32_t* length)
{
    AvHead head;
    if (reader.PeekAt(pos, head.bytes, AVHEAD_SIZE) != AVHEAD_SIZE) return false;
    if (!head.IsWellFormed() || !IsKnownType(head.type())) return false;
    *length = head.length();
    return true;
}

bool StartsRecords(const RecordReader& reader, uint64_t pos)
{
    uint32_t length = 0;
    if (!HeaderAt(reader, pos, &length)) return false;
    const uint64_t next = pos + AVHEAD_SIZE + length;
    uint32_t nextLength = 0;
    return next == reader.Size() || HeaderAt(reader, next, &nextLength);
}

}  // namespace

uint64_t FindNextRecord(const RecordReader& reader, uint64_t from, const std::atomic<bool>* stop, int* readError,
                        uint64_t* unreadableAt, uint64_t* unreadable)
{
    constexpr size_t CHUNK = 64 * 1024;
    const uint8_t magic[4] = {0x55, 0xAA, 0x15, 0xA8};
    std::vector<uint8_t> chunk(CHUNK + 3);
    for (uint64_t at = from + 1; at < reader.Size();) {
        // A long damaged stretch takes a while to search; a stop must not wait for it.
        if (stop != nullptr && stop->load(std::memory_order_relaxed)) return reader.Size();
        int error = 0;
        const size_t n = reader.PeekAt(at, chunk.data(), chunk.size(), &error);
        for (size_t i = 0; i + 4 <= n; ++i)
            if (std::memcmp(chunk.data() + i, magic, 4) == 0 && StartsRecords(reader, at + i)) return at + i;
        if (error == 0) {
            at += CHUNK;
            continue;
        }
        // What could be read was searched; the search goes on where the file reads again.
        if (readError != nullptr) *readError = error;
        const uint64_t bad = at + n;
        at = std::max(reader.SkipUnreadable(bad, readError, stop), bad + 1);
        if (unreadableAt != nullptr && (unreadable == nullptr || *unreadable == 0)) *unreadableAt = bad;
        if (unreadable != nullptr) *unreadable += std::min(at, reader.Size()) - bad;
    }
    return reader.Size();
}

}  // namespace kestrel

#include "common/sha256.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <system_error>

#include "platform/files.h"

namespace kestrel {

bool Sha256::Reset()
{
    m_bOk = m_digest.Reset();
    return m_bOk;
}

void Sha256::Update(const void* data, size_t size)
{
    if (m_bOk && size > 0) m_bOk = m_digest.Update(data, size);
}

std::string Sha256::HexDigest()
{
    uint8_t digest[platform::Sha256Digest::SIZE];
    const bool ok = m_bOk && m_digest.Finish(digest);
    m_bOk = false;
    if (!ok) return {};
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(2 * sizeof digest);
    for (const uint8_t byte : digest) {
        hex += kHex[byte >> 4];
        hex += kHex[byte & 15];
    }
    return hex;
}

bool IsSha256Hex(const std::string& text)
{
    if (text.size() != 64) return false;
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

std::string Sha256sumLine(const std::string& hex, const std::string& name)
{
    std::string escaped;
    bool escapes = false;
    for (const char c : name) {
        if (c == '\\' || c == '\n' || c == '\r') {
            escaped += c == '\n' ? "\\n" : c == '\r' ? "\\r" : "\\\\";
            escapes = true;
        } else {
            escaped += c;
        }
    }
    return (escapes ? "\\" : "") + hex + "  " + escaped;
}

bool ParseChecksumLine(const std::string& line, std::string& word, std::string& name)
{
    const bool escaped = !line.empty() && line[0] == '\\';
    const size_t from = escaped ? 1 : 0;
    const size_t gap = line.find("  ", from);
    if (gap == std::string::npos || gap == from) return false;
    word = line.substr(from, gap - from);
    for (const char c : word)
        if (!std::isalnum(static_cast<unsigned char>(c))) return false;
    name.clear();
    for (size_t i = gap + 2; i < line.size(); ++i) {
        if (!escaped || line[i] != '\\') {
            name += line[i];
            continue;
        }
        if (++i == line.size()) return false;
        if (line[i] == 'n') name += '\n';
        else if (line[i] == 'r') name += '\r';
        else if (line[i] == '\\') name += '\\';
        else return false;
    }
    return !name.empty();
}

bool ParseSha256sumLine(const std::string& line, std::string& hex, std::string& name)
{
    return ParseChecksumLine(line, hex, name) && IsSha256Hex(hex);
}

bool HashFileBytes(int fd, uint64_t offset, Sha256& hash, uint64_t end, const HashRest* rest)
{
    constexpr size_t kBlock = 256 * 1024;
    const std::unique_ptr<uint8_t[]> buf(new (std::nothrow) uint8_t[kBlock]);
    if (!buf) return false;
    while (offset < end) {
        if (rest != nullptr && rest->stop != nullptr && rest->stop->load(std::memory_order_relaxed)) return false;
        const size_t want = end - offset < kBlock ? static_cast<size_t>(end - offset) : kBlock;
        const int64_t n = platform::ReadAt(fd, buf.get(), want, offset);
        if (n < 0) {
            errno = static_cast<int>(-n);
            return false;
        }
        // The end of the file; a bounded stretch must be there whole.
        if (n == 0) return end == UINT64_MAX;
        hash.Update(buf.get(), static_cast<size_t>(n));
        offset += static_cast<uint64_t>(n);
        if (rest != nullptr && rest->progress) rest->progress(offset);
    }
    return true;
}

namespace {

// Bytes taken and not yet hashed, at most: the reader waits beyond that (the hash cannot keep up).
constexpr size_t HASH_QUEUE_BYTES = 4 * 1024 * 1024;
// What the thread hashes between two looks at the bytes the reader kept: 40 us of hashing.
constexpr size_t HASH_PIECE = 64 * 1024;

}  // namespace

FileHash::FileHash() : m_queue(QueueLimits{HASH_QUEUE_BYTES, SIZE_MAX, 1}) {}

FileHash::~FileHash() { Drop(); }

void FileHash::Begin(int fd)
{
    Drop();
    m_fd = fd;
    m_nNext = 0;
    m_nTaken = 0;
    m_bDiscard = false;
    m_bFailed = !m_hash.Reset();
    m_nHashed = 0;
    m_nClaimed = 0;
    m_kept.clear();
    m_bReaderWaits = false;
    m_queue.Reset();
    m_back.Reset();
    m_pieces.Reset();
    try {
        m_thread = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
        // Without a thread of its own the bytes are hashed where they are read.
    }
}

void FileHash::Hash(const uint8_t* data, size_t size, uint64_t offset)
{
    if (m_bFailed) return;
    const uint64_t end = offset + size;
    if (end <= m_nNext) return;
    // Bytes that reading passed over come from the file, in their place.
    if (offset > m_nNext) {
        if (!HashFileBytes(m_fd, m_nNext, m_hash, offset)) {
            m_bFailed = true;
            return;
        }
        m_nNext = offset;
    }
    const auto skip = static_cast<size_t>(m_nNext - offset);
    m_hash.Update(data + skip, size - skip);
    m_nNext = end;
}

void FileHash::TakeBack()
{
    if (m_back.Count() == 0) return;
    m_back.TakeAll(m_backNow);
    for (Chunk& chunk : m_backNow) {
        if (!chunk.block && m_spare.size() < 4) m_spare.push_back(std::move(chunk));
    }
    m_backNow.clear();
}

void FileHash::Saw(const uint8_t* data, size_t size, uint64_t offset, const AVBufferRef* block)
{
    const std::lock_guard lock(m_sawMutex);
    TakeBack();
    if (m_fd < 0 || m_bFailed || offset + size <= m_nTaken) return;
    // What was taken before is not taken again.
    const uint64_t from = std::max(offset, m_nTaken);
    data += from - offset;
    size -= static_cast<size_t>(from - offset);
    m_nTaken = from + size;
    if (!m_thread.joinable()) {
        Hash(data, size, from);
        return;
    }
    // Waits for room here, not after the copy.
    if (!m_queue.WaitForRoom()) return;
    Chunk chunk;
    if (block != nullptr) chunk.block.reset(av_buffer_ref(const_cast<AVBufferRef*>(block)));
    if (!chunk.block && !m_spare.empty()) {
        chunk = std::move(m_spare.back());
        m_spare.pop_back();
    }
    // Without a block of its own, a copy: the reader may rewrite its bytes (a frame's start codes) at once.
    if (!chunk.block) {
        chunk.bytes.assign(data, data + size);
        data = chunk.bytes.data();
    }
    chunk.data = data;
    chunk.size = size;
    chunk.offset = from;
    m_queue.Push(std::move(chunk), size);
}

void FileHash::Run()
{
    std::vector<Chunk> taken;
    std::vector<Kept> kept;
    while (m_queue.Take(taken)) {
        Chunk& chunk = taken.front();
        // A piece at a time, so that a reader that meets the hash waits for one piece at most.
        for (size_t done = 0; done < chunk.size; done += HASH_PIECE)
            HashPiece(chunk.data + done, std::min(HASH_PIECE, chunk.size - done), chunk.offset + done, kept);
        m_queue.Done();
        m_back.Push(std::move(chunk));
        taken.clear();
    }
}

void FileHash::HashPiece(const uint8_t* data, size_t size, uint64_t offset, std::vector<Kept>& kept)
{
    std::unique_lock lock(m_mutex);
    // From here on the reader keeps the bytes of this piece that it changes, or waits.
    m_nClaimed = std::max(m_nClaimed, offset + size);
    kept.clear();
    for (const Kept& k : m_kept) {
        if (k.offset >= offset + size) break;
        kept.push_back(k);
    }
    lock.unlock();
    if (!m_bDiscard) HashKept(data, size, offset, kept);
    lock.lock();
    size_t used = 0;
    while (used < m_kept.size() && m_kept[used].offset + m_kept[used].size <= m_nNext) ++used;
    m_kept.erase(m_kept.begin(), m_kept.begin() + static_cast<ptrdiff_t>(used));
    const uint64_t hashed = m_bFailed || m_bDiscard ? UINT64_MAX : m_nNext;
    m_nHashed.store(hashed, std::memory_order_release);
    if (m_bReaderWaits) {
        m_bReaderWaits = false;
        m_pieces.Push(hashed);
    }
}

void FileHash::HashKept(const uint8_t* data, size_t size, uint64_t offset, const std::vector<Kept>& kept)
{
    uint64_t at = offset;
    const uint64_t end = offset + size;
    for (const Kept& k : kept) {
        const uint64_t from = std::max(k.offset, at);
        const uint64_t to = std::min(k.offset + k.size, end);
        if (from >= to) continue;
        Hash(data + (at - offset), static_cast<size_t>(from - at), at);
        Hash(k.bytes + (from - k.offset), static_cast<size_t>(to - from), from);
        at = to;
    }
    Hash(data + (at - offset), static_cast<size_t>(end - at), at);
}

void FileHash::StopThread(bool discard)
{
    m_bDiscard = discard;
    // The thread hashes (or passes over) what is queued, then ends.
    m_queue.End();
    if (m_thread.joinable()) m_thread.join();
    const std::lock_guard lock(m_sawMutex);
    m_queue.Reset();
    m_back.Reset();
    m_pieces.Reset();
    m_kept.clear();
    m_nHashed = UINT64_MAX;
}

void FileHash::Changing(const uint8_t* data, size_t size, uint64_t offset)
{
    if (m_nHashed.load(std::memory_order_acquire) >= offset + size) return;
    std::unique_lock lock(m_mutex);
    // Without a thread, bytes are hashed as they are seen.
    if (!m_thread.joinable()) return;
    bool spun = false;
    for (;;) {
        const uint64_t hashed = m_nHashed.load(std::memory_order_acquire);
        if (hashed >= offset + size) return;
        // Kept unless the thread is reading them now; then it is done within a piece's time.
        if (offset >= m_nClaimed || hashed >= m_nClaimed) break;
        // Looked at again under the lock before any sleep: the piece may end while it spins.
        m_bReaderWaits = spun;
        lock.unlock();
        uint64_t at = 0;
        if (spun) m_pieces.Pop(at);
        else m_spin.Spin([&] { return m_nHashed.load(std::memory_order_acquire) >= offset + size; });
        lock.lock();
        spun = true;
    }
    Kept k;
    k.offset = offset;
    k.size = static_cast<uint8_t>(std::min(size, sizeof k.bytes));
    std::memcpy(k.bytes, data, k.size);
    auto at = m_kept.end();
    while (at != m_kept.begin() && std::prev(at)->offset > offset) --at;
    m_kept.insert(at, k);
}

void FileHash::Fail()
{
    m_bFailed = true;
    // Nothing will be hashed now: whoever waits for bytes to be hashed may go on. Under the lock,
    // so that the end of a piece cannot set back what is hashed.
    const std::lock_guard lock(m_mutex);
    m_nHashed = UINT64_MAX;
}

void FileHash::Drop()
{
    StopThread(true);
    m_fd = -1;
}

std::string FileHash::Finish(const HashRest* rest)
{
    if (m_fd < 0) return {};
    StopThread(false);
    const bool whole = !m_bFailed && HashFileBytes(m_fd, m_nNext, m_hash, UINT64_MAX, rest);
    m_fd = -1;
    std::string hex = m_hash.HexDigest();
    return whole ? hex : std::string();
}

}  // namespace kestrel

/*
 * Hands out a recording's bytes in file order from one of three sources: blocks from the
 * read-ahead thread, blocks read here, or, for large payloads without the thread, reads straight
 * into the caller's buffer. When a read fails, the same bytes are read again in small aligned
 * pieces, and normal reading resumes once the request is filled. Without the thread, m_nReadOffset
 * runs ahead of m_nPosition by what is still buffered. Open must come first; SeekTo lifts an end
 * or an error.
 */
#include "recording/record_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "platform/files.h"

extern "C" {
#include <libavutil/buffer.h>
}

namespace kestrel {

namespace {

constexpr size_t READ_BUFFER_SIZE = 64 * 1024;
// What is left of a payload from this size on is read straight into it.
constexpr size_t DIRECT_READ_MIN = 16 * 1024;
// After a failed read the bytes are read again in blocks of this size, aligned to it: a bad sector
// of a stick or disk then costs only the block that holds it.
constexpr size_t CAREFUL_BLOCK = 4 * 1024;

// Cuts a read at the next multiple of CAREFUL_BLOCK. At pos 5000 with 10000 left it gives 3192,
// which ends at 8192; the next piece is then a full 4096.
size_t CarefulChunk(uint64_t pos, size_t left)
{
    return std::min(left, CAREFUL_BLOCK - static_cast<size_t>(pos % CAREFUL_BLOCK));
}

}  // namespace

PayloadBuffer AllocatePayloadBuffer()
{
    // From calloc because FreeDeleter releases it with free; a failed allocation simply gives an
    // empty pointer.
    return PayloadBuffer(static_cast<uint8_t*>(std::calloc(AVHEAD_MAX_LENGTH + PAYLOAD_PADDING, 1)));
}

Problem RecordReader::Open(const char* path)
{
    Close();
    const auto cannotOpen = [](int error) {
        Problem p = Problem::Refusal(Message::CannotOpen);
        p.error = error;
        return p;
    };
    // A FIFO without a writer cannot hold the open.
    const int fd = platform::OpenForReading(path);
    if (fd < 0) return cannotOpen(-fd);
    platform::FileInfo info;
    if (const int ret = platform::Info(fd, info); ret != 0) {
        platform::Close(fd);
        return cannotOpen(-ret);
    }
    if (!info.regular) {
        platform::Close(fd);
        return Problem::Refusal(info.folder ? Message::Folder : Message::NotRegularFile);
    }
    if (!m_pReadBuffer) m_pReadBuffer.reset(new (std::nothrow) uint8_t[READ_BUFFER_SIZE]);
    if (!m_pReadBuffer) {
        platform::Close(fd);
        return Problem::OutOfMemory();
    }
    // Set after the checks above have passed, so a failed Open leaves the reader closed.
    m_fd = fd;
    m_nSize = info.size;
    m_pBlock = m_pReadBuffer.get();
    platform::AdviseSequential(fd);
    m_nReadOffset = 0;
    // The hash begins before the thread starts, since the thread feeds it from its first block on.
    if (m_bHash) m_hash.Begin(fd);
    // Without the thread the file is read as usual.
    if (m_bReadAhead) m_ahead.Start(fd, 0, m_bHash ? &m_hash : nullptr);
    return {};
}

std::string RecordReader::FinishHash(const HashRest* rest)
{
    if (m_fd < 0 || !m_hash.Active()) return {};
    // The thread may still be reading ahead into the hash; what it read later is passed over.
    m_ahead.Stop();
    // Stop let go of the block this pointed to. With the buffer emptied and m_bEnd set, Read
    // delivers nothing more until a SeekTo.
    m_pBlockRef = nullptr;
    m_nBufferPos = m_nBufferLen = 0;
    m_bEnd = true;
    return m_hash.Finish(rest);
}

void RecordReader::Close()
{
    // The thread reads from m_fd, so it has to end before the descriptor is closed.
    m_ahead.Stop();
    m_hash.Drop();
    m_pBlockRef = nullptr;
    if (m_fd >= 0) platform::Close(m_fd);
    m_fd = -1;
    m_nBufferPos = m_nBufferLen = 0;
    m_bEnd = false;
    m_bCareful = false;
    m_nError = 0;
    m_nErrorOffset = 0;
    m_nPosition = 0;
    m_nSize = 0;
}

void RecordReader::Fail(int error, uint64_t offset)
{
    m_hash.Fail();
    m_bEnd = true;
    m_nError = error;
    m_nErrorOffset = offset;
}

// False means either the end (m_bEnd) or a failed read (m_bCareful); Read tells them apart by
// m_bCareful. The buffer is empty in both cases.
bool RecordReader::Refill()
{
    m_nBufferPos = m_nBufferLen = 0;
    if (m_bCareful) return false;
    if (m_ahead.Running()) {
        m_pBlockRef = m_ahead.Next();
        if (m_pBlockRef == nullptr) {
            // A failed read is the thread's last block; what it could not read is read again here.
            if (m_ahead.Error() != 0) m_bCareful = true;
            else m_bEnd = true;
            return false;
        }
        m_pBlock = m_pBlockRef->data;
        m_nBufferLen = m_pBlockRef->size;
        return true;
    }
    m_pBlock = m_pReadBuffer.get();
    m_pBlockRef = nullptr;
    const int64_t n = platform::ReadAt(m_fd, m_pReadBuffer.get(), READ_BUFFER_SIZE, m_nReadOffset);
    if (n < 0) {
        m_bCareful = true;
        return false;
    }
    if (n == 0) {
        m_bEnd = true;
        return false;
    }
    m_nBufferLen = static_cast<size_t>(n);
    // The hash is given the offset these bytes came from, so this comes before m_nReadOffset moves
    // on. Blocks read ahead were hashed by the thread.
    m_hash.Saw(m_pReadBuffer.get(), m_nBufferLen, m_nReadOffset);
    m_nReadOffset += m_nBufferLen;
    return true;
}

// Starts at m_nPosition, so a caller that has already delivered part of a request must add that
// part first. It leaves m_nPosition alone; the caller adds the returned count.
size_t RecordReader::ReadCarefully(uint8_t* dest, size_t n)
{
    const uint64_t start = m_nPosition;
    size_t got = 0;
    while (got < n) {
        const uint64_t pos = start + got;
        const int64_t r = platform::ReadAt(m_fd, dest + got, CarefulChunk(pos, n - got), pos);
        if (r < 0) {
            Fail(static_cast<int>(-r), pos);
            return got;
        }
        if (r == 0) {
            m_bEnd = true;
            return got;
        }
        m_hash.Saw(dest + got, static_cast<size_t>(r), pos);
        got += static_cast<size_t>(r);
    }
    // Everything read again: the usual reading goes on behind it.
    m_bCareful = false;
    m_pBlockRef = nullptr;
    const uint64_t next = start + got;
    m_nReadOffset = next;
    // The thread's blocks ended at the failed read, so it has to be started again behind the bytes
    // recovered here.
    if (m_ahead.Running()) m_ahead.Restart(next);
    return got;
}

uint64_t RecordReader::SkipUnreadable(uint64_t from, int* error, const std::atomic<bool>* stop) const
{
    uint8_t probe[CAREFUL_BLOCK];
    for (uint64_t pos = from; pos < m_nSize;) {
        // A failing read of a dying stick may take seconds each: a stop must not wait for them all.
        if (stop != nullptr && stop->load(std::memory_order_relaxed)) return m_nSize;
        const size_t n = CarefulChunk(pos, CAREFUL_BLOCK);
        const int64_t r = platform::ReadAt(m_fd, probe, n, pos);
        // Zero bytes, the end of the file, also counts as readable: the probe looks for the first
        // position that does not fail.
        if (r >= 0) return pos;
        if (error != nullptr) *error = static_cast<int>(-r);
        pos += n;
    }
    return m_nSize;
}

// Without the thread, a 100000-byte payload with 10000 bytes buffered takes those by memcpy and
// asks the file for the other 90000 directly. If a short read leaves less than DIRECT_READ_MIN,
// the rest comes through Refill.
size_t RecordReader::Read(uint8_t* dest, size_t n)
{
    size_t done = 0;
    while (done < n && !m_bEnd) {
        if (m_nBufferPos < m_nBufferLen) {
            const size_t take = std::min(n - done, m_nBufferLen - m_nBufferPos);
            std::memcpy(dest + done, m_pBlock + m_nBufferPos, take);
            m_nBufferPos += take;
            done += take;
        } else if (n - done >= DIRECT_READ_MIN && !m_ahead.Running()) {
            // The buffer is used up here, so m_nReadOffset is the file offset of the next byte to
            // deliver.
            const int64_t r = platform::ReadAt(m_fd, dest + done, n - done, m_nReadOffset);
            if (r < 0) {
                m_nPosition += done;
                const size_t again = ReadCarefully(dest + done, n - done);
                m_nPosition += again;
                return done + again;
            }
            if (r == 0) {
                m_bEnd = true;
                break;
            }
            const auto got = static_cast<size_t>(r);
            m_hash.Saw(dest + done, got, m_nReadOffset);
            m_nReadOffset += got;
            done += got;
        } else if (!Refill()) {
            if (!m_bCareful) break;
            // ReadCarefully begins at m_nPosition, so what was delivered so far is counted before
            // the call.
            m_nPosition += done;
            const size_t again = ReadCarefully(dest + done, n - done);
            m_nPosition += again;
            return done + again;
        }
    }
    m_nPosition += done;
    return done;
}

size_t RecordReader::ReadHeader(AvHead& head)
{
    head.Clear();
    if (m_fd < 0) return 0;
    return Read(head.bytes, AVHEAD_SIZE);
}

AVBufferRef* RecordReader::TakePayload(uint32_t length, uint8_t** data, FileHash** hash)
{
    *hash = nullptr;
    if (!m_ahead.Running() || length == 0) return nullptr;
    // Loading the next block consumes nothing: m_nPosition stays, and if the payload cannot be
    // taken, ReadPayload copies from the same place.
    if (m_nBufferPos >= m_nBufferLen && !m_bEnd) Refill();
    // With 50000 bytes left in the block, a payload of 49900 needs 50028 and is refused, though
    // the payload itself would fit.
    if (m_pBlockRef == nullptr || m_nBufferLen - m_nBufferPos < length + PAYLOAD_PADDING) return nullptr;
    // The caller's own reference keeps the block's bytes alive after the reader moves on to the
    // next block.
    AVBufferRef* ref = av_buffer_ref(m_pBlockRef);
    if (ref == nullptr) return nullptr;
    *data = m_pBlockRef->data + m_nBufferPos;
    m_nBufferPos += length;
    m_nPosition += length;
    if (m_hash.Active()) *hash = &m_hash;
    return ref;
}

size_t RecordReader::ReadPayload(uint8_t* buf, uint32_t length)
{
    const size_t n = m_fd >= 0 && length > 0 ? Read(buf, length) : 0;
    // With 1000 bytes declared and 600 delivered, the last 400 are cleared, so bytes of an earlier
    // record do not show through. A closed reader clears the whole length.
    if (n < length) std::memset(buf + n, 0, length - n);
    return n;
}

bool RecordReader::Rewind()
{
    if (m_fd < 0) return false;
    return SeekTo(0);
}

bool RecordReader::SeekTo(uint64_t pos)
{
    if (m_fd < 0) return false;
    m_nPosition = pos;
    m_nBufferPos = m_nBufferLen = 0;
    m_bEnd = false;
    m_bCareful = false;
    m_nError = 0;
    // Dropped before Restart, which ends the validity of the block it points to.
    m_pBlockRef = nullptr;
    m_nReadOffset = pos;
    if (m_ahead.Running()) m_ahead.Restart(pos);
    return true;
}

// Reads the file directly, past the buffer and the hash. Short reads are continued; after a
// failure the count still covers the bytes read before it, so a caller has to look at both.
size_t RecordReader::PeekAt(uint64_t pos, uint8_t* buf, size_t n, int* error) const
{
    size_t done = 0;
    if (error != nullptr) *error = 0;
    while (m_fd >= 0 && done < n) {
        const int64_t r = platform::ReadAt(m_fd, buf + done, n - done, pos + done);
        if (r < 0 && error != nullptr) *error = static_cast<int>(-r);
        if (r <= 0) break;
        done += static_cast<size_t>(r);
    }
    return done;
}

bool RecordReader::Identity(platform::FileInfo& info) const { return m_fd >= 0 && platform::Info(m_fd, info) == 0; }

}  // namespace kestrel

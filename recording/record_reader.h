// Reads a recording record by record: header bytes, then the payload the header declares.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "common/problem.h"
#include "recording/avhead.h"
#include "common/sha256.h"
#include "platform/files.h"
#include "recording/read_ahead.h"

struct AVBufferRef;

namespace kestrel {

// Room behind the largest payload that stays zero: libavformat's parsers may look a few bytes past
// a packet, and the parameter-set scan reads up to byte 103 of a short first payload.
inline constexpr size_t PAYLOAD_PADDING = 128;

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
using PayloadBuffer = std::unique_ptr<uint8_t[], FreeDeleter>;

// A zeroed buffer for the largest payload plus padding; empty when the allocation fails.
PayloadBuffer AllocatePayloadBuffer();

class RecordReader {
public:
    RecordReader() = default;
    RecordReader(const RecordReader&) = delete;
    RecordReader& operator=(const RecordReader&) = delete;
    ~RecordReader() { Close(); }

    // Opens a regular file for reading; the problem (a refusal, with its errno where there is one)
    // for anything else: a FIFO, a device or a socket is refused before a byte is read from it,
    // without waiting on it.
    Problem Open(const char* path);
    void Close();
    // Files opened from now on are read ahead on a thread of their own (see ReadAhead).
    void EnableReadAhead() { m_bReadAhead = true; }
    // Files opened from now on are hashed (SHA-256) as their bytes are read; see FinishHash.
    void EnableHash() { m_bHash = true; }
    // The SHA-256 of the whole open file in hex: what reading did not reach is read to the file's
    // end now. Empty when hashing is off or a byte of the file could not be read.
    std::string FinishHash(const HashRest* rest = nullptr);
    bool IsOpen() const { return m_fd >= 0; }

    // Clears the header, reads up to 32 bytes into it and returns how many were delivered.
    // Missing bytes at the end of the file stay zero.
    size_t ReadHeader(AvHead& head);

    // Reads up to length bytes into buf and returns how many were delivered; the undelivered rest of
    // the declared length reads as zero, as if the whole buffer had been cleared before the read.
    size_t ReadPayload(uint8_t* buf, uint32_t length);
    // Read ahead, a payload that lies whole in one block, followed there by at least
    // PAYLOAD_PADDING bytes of the file, is consumed without a copy: a new reference to that
    // block, with *data at the payload. Null otherwise, and nothing was consumed. The payload's
    // bytes are the caller's, but the file's hash may not have read them yet: with *hash set, a
    // change to them goes through (*hash)->Changing first.
    AVBufferRef* TakePayload(uint32_t length, uint8_t** data, FileHash** hash);

    bool Rewind();
    // Continues reading at pos (from the start of the file).
    bool SeekTo(uint64_t pos);
    // Up to n bytes at pos, without moving the reading position; a failed read's errno in *error.
    size_t PeekAt(uint64_t pos, uint8_t* buf, size_t n, int* error = nullptr) const;
    // True once a read has met the end of the file or failed for good.
    bool AtEnd() const { return m_fd < 0 || m_bEnd; }
    // 0, or the errno of a read that failed and kept failing when retried in small blocks; reading
    // then ends, and ErrorOffset() is the first byte that could not be read.
    int Error() const { return m_nError; }
    uint64_t ErrorOffset() const { return m_nErrorOffset; }
    // The first position from from on where a small aligned block reads again: what a failed read
    // leaves unreadable ends there (the file's size when nothing after it reads, or when stop is
    // set while it probes). Errno of the unreadable stretch in *error.
    uint64_t SkipUnreadable(uint64_t from, int* error, const std::atomic<bool>* stop = nullptr) const;

    // Bytes consumed so far and the file's size when it was opened, for progress and reports.
    uint64_t Position() const { return m_nPosition; }
    uint64_t Size() const { return m_nSize; }

    // What names the open file, so a caller can tell whether another path names it.
    bool Identity(platform::FileInfo& info) const;

private:
    // Up to n bytes into dest: from the buffer, then straight from the file for what is large.
    size_t Read(uint8_t* dest, size_t n);
    bool Refill();
    // After a failed read: the n bytes at the reading position again, in small aligned blocks, so
    // a transient error or one bad sector costs only what stays unreadable. Bytes delivered.
    size_t ReadCarefully(uint8_t* dest, size_t n);
    void Fail(int error, uint64_t offset);

    int m_fd = -1;
    // Headers and small records come from one block read; a large payload goes straight into the
    // caller's buffer, so its bytes are copied once. Read ahead, the blocks are the thread's.
    std::unique_ptr<uint8_t[]> m_pReadBuffer;
    const uint8_t* m_pBlock = nullptr;  // m_pReadBuffer, or the read-ahead block being consumed
    const AVBufferRef* m_pBlockRef = nullptr;  // that block, read ahead
    bool m_bReadAhead = false;
    bool m_bHash = false;
    FileHash m_hash;  // declared before the thread that feeds it
    ReadAhead m_ahead;
    uint64_t m_nReadOffset = 0;  // where the next plain read begins
    size_t m_nBufferPos = 0;
    size_t m_nBufferLen = 0;
    bool m_bEnd = false;
    bool m_bCareful = false;  // a read failed: the next bytes come from ReadCarefully
    int m_nError = 0;
    uint64_t m_nErrorOffset = 0;
    uint64_t m_nPosition = 0;
    uint64_t m_nSize = 0;
};

}  // namespace kestrel

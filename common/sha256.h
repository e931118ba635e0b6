// SHA-256 in hex over the system's digest, and the hash of a file's bytes fed in file order from wherever
// they are read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/bounded_queue.h"
#include "common/buffer_ref.h"
#include "common/spin_budget.h"
#include "platform/sha256.h"

namespace kestrel {

class Sha256 {
public:
    Sha256() { Reset(); }
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    // Starts afresh; false when the system could not set up the digest.
    bool Reset();
    void Update(const void* data, size_t size);
    // The digest as 64 lower-case hex digits; empty when the digest failed. Reset before reuse.
    std::string HexDigest();

private:
    platform::Sha256Digest m_digest;
    bool m_bOk = false;
};

// A line of sha256sum's format for name: "<hex>  <name>", where a name holding a line break, a
// carriage return or a backslash has them escaped (\n, \r, \\) and the line begins with a
// backslash, as sha256sum writes and -c reads.
std::string Sha256sumLine(const std::string& hex, const std::string& name);
// The reverse: false when line is not of that form.
bool ParseSha256sumLine(const std::string& line, std::string& hex, std::string& name);
// The same form with any word of letters and digits in place of the hex digest.
bool ParseChecksumLine(const std::string& line, std::string& word, std::string& name);
bool IsSha256Hex(const std::string& text);

// Feeds fd's bytes from offset up to its end (or up to end when it is not UINT64_MAX) into hash,
// at offsets of its own; false on a failed read (never the end of the file), with its errno in errno.
// How a hash reads the rest of its file at the end: it gives up (no hash) once *stop is set, and
// tells progress the offset it has read to.
struct HashRest {
    const std::atomic<bool>* stop = nullptr;
    std::function<void(uint64_t)> progress;
};
bool HashFileBytes(int fd, uint64_t offset, Sha256& hash, uint64_t end = UINT64_MAX, const HashRest* rest = nullptr);

// The SHA-256 of a file's bytes, fed as its reader meets them: blocks read ahead, plain reads,
// bytes read again after a failed read, in any order and with overlaps. Bytes are taken in file
// order; those taken before are passed over (read again), and a gap (a seek forward, a clip's
// start) is read from the file, so every byte of the file enters the hash once, in order. The
// hashing runs on a thread of its own, off the reader's path: Saw copies the bytes (far cheaper
// than hashing them) and waits only when the hash falls behind by megabytes; a block read ahead
// is shared instead, and its reader tells the hash (Changing) before it rewrites bytes in it, so
// that it need not wait for the hash to pass them. Saw may be called from the read-ahead thread
// and the reader's; Begin, Changing, Finish and Drop from the reader's alone.
class FileHash {
public:
    FileHash();
    ~FileHash();
    FileHash(const FileHash&) = delete;
    FileHash& operator=(const FileHash&) = delete;

    // Starts the hash of the file open on fd.
    void Begin(int fd);
    bool Active() const { return m_fd >= 0; }
    // The file's bytes [offset, offset + size) as they were read. With block (which holds them),
    // they are not copied: the hash keeps a reference until it has hashed them.
    void Saw(const uint8_t* data, size_t size, uint64_t offset, const AVBufferRef* block = nullptr);
    // The shared bytes [offset, offset + size) at data are about to be changed: the hash takes them
    // as they are now. Waits only when the hash is reading them at this moment. size <= 8.
    void Changing(const uint8_t* data, size_t size, uint64_t offset);
    // Some byte of the file could not be read: there will be no hash.
    void Fail();
    // Ends the hash without reading on.
    void Drop();
    // Hashes what is left up to the file's end and gives the hex digest; empty when a byte could not
    // be read. The hash is then over until the next Begin.
    std::string Finish(const HashRest* rest = nullptr);

private:
    struct Chunk {
        std::vector<uint8_t> bytes;  // a copy, or
        BufferRef block;             // the shared block holding them
        const uint8_t* data = nullptr;
        size_t size = 0;
        uint64_t offset = 0;
    };
    // Bytes of a shared block as they were before the reader changed them.
    struct Kept {
        uint64_t offset = 0;
        uint8_t size = 0;
        uint8_t bytes[8] = {};
    };
    // In file order from m_nNext; the hashing thread's (or, without one, Saw's under m_sawMutex).
    void Hash(const uint8_t* data, size_t size, uint64_t offset);
    // Hashes one piece of a block, outside m_mutex, with the bytes the reader kept for it.
    void HashPiece(const uint8_t* data, size_t size, uint64_t offset, std::vector<Kept>& kept);
    // The same, with kept bytes (ascending) in place of the block's where they lie in it.
    void HashKept(const uint8_t* data, size_t size, uint64_t offset, const std::vector<Kept>& kept);
    void Run();
    // Lets go of the chunks the thread gave back; m_sawMutex held.
    void TakeBack();
    // Ends the thread once it has hashed what is queued (or, discarding, without hashing it).
    void StopThread(bool discard);

    // Saw's callers in turn, so that chunks are queued in the order their bytes were taken.
    std::mutex m_sawMutex;
    uint64_t m_nTaken = 0;       // every byte before it has been queued or hashed; m_sawMutex
    std::vector<Chunk> m_spare;  // chunks whose memory is used again; m_sawMutex
    std::vector<Chunk> m_backNow;  // m_sawMutex
    // Chunks to the thread, weighed in bytes until hashed; and back to Saw, where shared blocks are
    // let go of, so that a block's reuse is seen to come after the hash read it (the block's count
    // is libavutil's, which no checker sees).
    BoundedQueue<Chunk> m_queue;
    BoundedQueue<Chunk> m_back;
    std::atomic<bool> m_bDiscard = false;
    std::atomic<bool> m_bFailed = false;
    Sha256 m_hash;
    int m_fd = -1;
    uint64_t m_nNext = 0;  // every byte before it has been hashed
    std::atomic<uint64_t> m_nHashed = 0;  // m_nNext as the reader may see it; UINT64_MAX: over

    // Between the thread and Changing, under m_mutex.
    std::mutex m_mutex;
    uint64_t m_nClaimed = 0;     // the end of what the thread is hashing or has hashed
    std::vector<Kept> m_kept;    // ascending; for bytes at m_nClaimed or after
    bool m_bReaderWaits = false;  // for the piece being hashed: the thread tells m_pieces at its end
    BoundedQueue<uint64_t> m_pieces;  // where the hash is, once a piece the reader waits for is hashed
    // The reader's, in Changing: a reader that meets the hash waits for one piece (40 us).
    SpinBudget m_spin{std::chrono::microseconds(2), std::chrono::microseconds(80)};
    std::thread m_thread;
};

}  // namespace kestrel

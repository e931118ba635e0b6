// Reads a file ahead of its reader on a thread of its own, block by block in file order, so the
// kernel's copying out of the page cache overlaps with what the reader does with the bytes. The
// blocks are reference-counted: a reader may keep a reference to bytes in one (a video frame on
// its way to the MP4) instead of copying them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <thread>

#include "common/bounded_queue.h"
#include "common/buffer_ref.h"
#include "common/sha256.h"

struct AVBufferPool;

namespace kestrel {

class ReadAhead {
public:
    ReadAhead();
    ~ReadAhead() { Stop(); }
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // Starts reading fd from offset; false when the thread cannot be had. Each block read goes into
    // hash, when given, before the reader sees it (the reader may rewrite a frame's bytes in place).
    bool Start(int fd, uint64_t offset, FileHash* hash = nullptr);
    // Ends the thread and lets go of every block it read; references taken from them stay valid.
    void Stop();
    bool Running() const { return m_thread.joinable(); }

    // The next block in file order, valid until the next call of Next, Restart or Stop; null at
    // the end of the file or at a failed read, told apart by Error().
    const AVBufferRef* Next();
    // After Next gave null: 0 at the end of the file, else the errno of the read that failed there
    // (ENOMEM when no block could be had). A failed read is the queue's last item, never its end.
    int Error() const { return m_nError; }
    // Drops what was read ahead; reading goes on at offset.
    void Restart(uint64_t offset);

private:
    // A block read after so many restarts (older ones are dropped); without bytes, the end there
    // (error 0) or the read that failed (its errno).
    struct Block {
        BufferRef ref;
        uint64_t restarts = 0;
        int error = 0;
    };
    void Run();

    int m_fd = -1;
    FileHash* m_pHash = nullptr;
    AVBufferPool* m_pool = nullptr;
    BufferRef m_held;  // the block the reader has; the reader's thread only
    int m_nError = 0;  // the reader's thread only
    bool m_bAtEnd = false;    // the reader's: the end or error since the last restart was seen
    uint64_t m_nRestarts = 0;  // the reader's: restarts asked for since Start
    uint64_t m_nStartAt = 0;   // where the thread begins
    BoundedQueue<Block> m_queue;        // blocks of the file, in order; the end or error last
    BoundedQueue<uint64_t> m_restarts;  // the reader's restarts, to the thread
    std::thread m_thread;
};

}  // namespace kestrel

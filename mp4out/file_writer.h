// The MP4's bytes on their way to its file. In the background mode a thread of its own makes the
// write calls, so the kernel's copying into the page cache overlaps with muxing; the bytes still
// land in the order given, at the offsets given. Bytes that lie in a packet buffer handed over
// with Hold are written from that buffer (it is referenced, not copied). Otherwise every write is
// made at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <thread>
#include <vector>

#include "common/bounded_queue.h"
#include "common/buffer_ref.h"

namespace kestrel {

class FileWriter {
public:
    FileWriter();
    // Waits for what is queued and ends the thread.
    ~FileWriter();
    FileWriter(const FileWriter&) = delete;
    FileWriter& operator=(const FileWriter&) = delete;

    // Writes to fd from now on; false when the thread cannot start. With writeOutAsItGoes the
    // background thread also has the kernel start writing the file out as it goes: for a file that
    // will be renamed over another, which ext4 and btrfs write out before the rename returns; that
    // would otherwise follow the conversion (0.15 s for 600 MB) instead of overlapping with it.
    bool Start(int fd, bool background, bool writeOutAsItGoes = false);
    // How often the kernel is asked to start writing the file out, in bytes written.
    static constexpr size_t WRITE_OUT_STEP = 4 * 1024 * 1024;

    // A packet's buffer that the muxer is about to write from: writes out of it take a reference.
    void Hold(const AVBufferRef* buffer);

    // The I/O context's callbacks: size or a negative AVERROR; after a failed write, every later
    // call fails with that error.
    int Write(const uint8_t* buf, int size);
    // A seek to an offset takes its place in the queue: the writes before it land first, and nobody
    // waits for them (the muxer seeks back and forth for every box of the index). The size query
    // and any other seek wait for the queued bytes.
    int64_t Seek(int64_t offset, int whence);
    // Waits until every byte given so far has been written; 0 or the first error.
    int Drain();
    // Drains and ends the thread; nothing more is written.
    void Stop();

private:
    struct Segment {
        BufferRef ref;                  // null: the bytes are inline
        const uint8_t* data = nullptr;  // within ref
        size_t size = 0;
        int64_t seekTo = -1;            // 0 or more: no bytes, the writing position moves there
        uint8_t bytes[24] = {};
    };
    int WriteNow(const uint8_t* buf, size_t size);
    // Queues seg for the thread, letting go of what came back.
    bool Queue(Segment&& seg, size_t weight);
    // Takes what the thread gave back, waiting for at least least segments; false once it ended.
    bool TakeBack(size_t least);
    // The held buffer that holds [buf, buf + size), or null.
    const AVBufferRef* HeldContaining(const uint8_t* buf, size_t size) const;
    // The background thread's error, else the first failed write at once.
    int Error() const { return m_bBackground ? m_queue.Error() : m_nError; }
    void Run();
    int WriteBatch(const std::vector<Segment>& batch);
    void WriteOutSoFar(size_t written);

    int m_fd = -1;
    // Where the next write lands: the caller's when writing at once, else the thread's (the caller
    // reads it only once the thread is idle). The descriptor's own offset is never used.
    uint64_t m_nPosition = 0;
    bool m_bBackground = false;
    bool m_bWriteOutAsItGoes = false;
    size_t m_nNotWrittenOut = 0;  // the thread's: bytes written since it last started the write-out
    int m_nError = 0;             // the first failed write made at once, a negative AVERROR
    std::deque<AVBufferRef*> m_held;  // the caller's thread only
    // Weighed in bytes, the batch being written included; a failed write is the queue's failure.
    BoundedQueue<Segment> m_queue;
    // Segments the thread has written (or, after a failure, not), handed back in order and let go
    // of on the caller's thread: every release of a packet's memory then follows the thread's
    // reading of it through a queue. The thread ends it as it ends, with its failure.
    BoundedQueue<Segment> m_back;
    std::vector<Segment> m_written;  // the caller's, taken from m_back
    uint64_t m_nQueued = 0;          // the caller's: segments queued since Start
    uint64_t m_nBack = 0;            // the caller's: segments back since Start
    std::thread m_thread;
};

}  // namespace kestrel

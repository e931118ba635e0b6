// The MP4's bytes on their way to its file. In the background mode a thread of its own makes the
// write calls, so the kernel's copying into the page cache overlaps with muxing; the bytes still
// land in the order given, at the offsets given. Bytes that lie in a packet buffer handed over
// with Hold are written from that buffer (it is referenced, not copied). Otherwise every write is
// made at once.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

struct AVBufferRef;

namespace kestrel {

class FileWriter {
public:
    FileWriter() = default;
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
        AVBufferRef* ref = nullptr;     // null: the bytes are inline
        const uint8_t* data = nullptr;  // within ref
        size_t size = 0;
        int64_t seekTo = -1;            // 0 or more: no bytes, the file position moves there
        uint8_t bytes[24] = {};
    };
    int WriteNow(const uint8_t* buf, size_t size);
    // The held buffer that holds [buf, buf + size), or null.
    const AVBufferRef* HeldContaining(const uint8_t* buf, size_t size) const;
    void Run();
    int WriteBatch(std::vector<Segment>& batch);
    // Takes the next writes, up to a seek, into batch; or, with a seek first in the queue, that seek.
    // Returns the bytes taken. Lock held.
    size_t TakeBatch(std::vector<Segment>& batch, int64_t& seekTo);
    void StartWriteOut(size_t written);
    // Lets go of the buffers the thread has written from. Lock held; they are released outside it.
    std::vector<AVBufferRef*> TakeWritten();
    static void Release(std::vector<AVBufferRef*>& refs);

    int m_fd = -1;
    bool m_bBackground = false;
    bool m_bWriteOut = false;
    size_t m_nNotWrittenOut = 0;  // the thread's: bytes written since it last started the write-out
    std::deque<AVBufferRef*> m_held;  // the caller's thread only

    std::mutex m_mutex;
    std::condition_variable m_work;  // the thread waits for segments
    std::condition_variable m_done;  // writers wait for room or for the queue to empty
    std::deque<Segment> m_queue;     // guarded by m_mutex
    size_t m_nQueuedBytes = 0;       // guarded, the thread's batch included
    // Buffers written from, released by the caller's thread: every release of a packet's memory
    // then follows the thread's reading of it through the lock.
    std::vector<AVBufferRef*> m_written;  // guarded
    bool m_bBusy = false;            // the thread is writing a batch; guarded
    bool m_bQuit = false;            // guarded
    int m_nError = 0;                // the first failed write, a negative AVERROR; guarded with the thread
    std::thread m_thread;
};

}  // namespace kestrel

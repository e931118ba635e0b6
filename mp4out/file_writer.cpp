#include "mp4out/file_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/buffer.h>
#include <libavutil/error.h>
}

namespace kestrel {

namespace {

// The muxer runs this far ahead of the disk at most.
constexpr size_t MAX_QUEUED_BYTES = 1024 * 1024;
// Segments per write call.
constexpr size_t BATCH = 64;
// The thread is woken for this much, not for each segment: a wake-up costs more than a small write.
constexpr size_t WAKE_BYTES = 512 * 1024;
// At most this many packet buffers are held; bytes from an older one are copied instead.
constexpr size_t HELD = 256;

}  // namespace

FileWriter::~FileWriter() { Stop(); }

bool FileWriter::Start(int fd, bool background, bool writeOutAsItGoes)
{
    Stop();
    m_bWriteOut = writeOutAsItGoes;
    m_fd = fd;
    m_nError = 0;
    m_bQuit = false;
    m_nNotWrittenOut = 0;
    m_bBackground = background;
    if (!background) return true;
    try {
        m_thread = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
        m_bBackground = false;
        return false;
    }
    return true;
}

void FileWriter::Stop()
{
    if (m_thread.joinable()) {
        Drain();
        {
            std::lock_guard lock(m_mutex);
            m_bQuit = true;
        }
        m_work.notify_one();
        m_thread.join();
    }
    for (Segment& seg : m_queue) av_buffer_unref(&seg.ref);
    m_queue.clear();
    Release(m_written);
    m_nQueuedBytes = 0;
    for (AVBufferRef*& ref : m_held) av_buffer_unref(&ref);
    m_held.clear();
    m_bBackground = false;
    m_bWriteOut = false;
}

std::vector<AVBufferRef*> FileWriter::TakeWritten()
{
    std::vector<AVBufferRef*> refs;
    refs.swap(m_written);
    return refs;
}

void FileWriter::Release(std::vector<AVBufferRef*>& refs)
{
    for (AVBufferRef*& ref : refs) av_buffer_unref(&ref);
    refs.clear();
}

void FileWriter::Hold(const AVBufferRef* buffer)
{
    if (!m_bBackground || buffer == nullptr) return;
    std::vector<AVBufferRef*> written;
    {
        std::lock_guard lock(m_mutex);
        written = TakeWritten();
    }
    Release(written);
    // A buffer that only this list still references has been written from, and is let go.
    auto unused = [](AVBufferRef*& ref) {
        if (av_buffer_get_ref_count(ref) > 1) return false;
        av_buffer_unref(&ref);
        return true;
    };
    m_held.erase(std::remove_if(m_held.begin(), m_held.end(), unused), m_held.end());
    // Frames read ahead share a block: one entry covers them all, and lets go with the last.
    for (const AVBufferRef* held : m_held) {
        if (held->buffer == buffer->buffer && held->data == buffer->data && held->size == buffer->size) return;
    }
    AVBufferRef* ref = av_buffer_ref(buffer);
    if (ref == nullptr) return;  // its bytes are copied instead
    m_held.push_back(ref);
    if (m_held.size() > HELD) {
        av_buffer_unref(&m_held.front());
        m_held.pop_front();
    }
}

const AVBufferRef* FileWriter::HeldContaining(const uint8_t* buf, size_t size) const
{
    for (auto it = m_held.rbegin(); it != m_held.rend(); ++it) {
        const AVBufferRef* ref = *it;
        if (buf >= ref->data && size <= ref->size && buf - ref->data <= static_cast<ptrdiff_t>(ref->size - size)) return ref;
    }
    return nullptr;
}

int FileWriter::WriteNow(const uint8_t* buf, size_t size)
{
    size_t done = 0;
    while (done < size) {
        const ssize_t n = write(m_fd, buf + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return AVERROR(errno);
        if (n == 0) return AVERROR(EIO);
        done += static_cast<size_t>(n);
    }
    return 0;
}

int FileWriter::Write(const uint8_t* buf, int size)
{
    if (!m_bBackground) {
        if (m_nError == 0) m_nError = WriteNow(buf, static_cast<size_t>(size));
        return m_nError < 0 ? m_nError : size;
    }
    Segment seg;
    seg.size = static_cast<size_t>(size);
    if (seg.size <= sizeof seg.bytes) {
        std::memcpy(seg.bytes, buf, seg.size);
    } else if (const AVBufferRef* held = HeldContaining(buf, seg.size)) {
        seg.ref = av_buffer_ref(held);
        seg.data = buf;
    } else {
        // The context's own buffer, or bytes the muxer made: they change once this returns.
        seg.ref = av_buffer_alloc(seg.size);
        if (seg.ref != nullptr) std::memcpy(seg.ref->data, buf, seg.size);
        seg.data = seg.ref != nullptr ? seg.ref->data : nullptr;
    }
    if (seg.size > sizeof seg.bytes && seg.ref == nullptr) return AVERROR(ENOMEM);
    std::unique_lock lock(m_mutex);
    m_done.wait(lock, [this] { return m_nQueuedBytes < MAX_QUEUED_BYTES || m_nError < 0; });
    if (m_nError < 0) {
        av_buffer_unref(&seg.ref);
        return m_nError;
    }
    m_nQueuedBytes += seg.size;
    m_queue.push_back(seg);
    const bool wake = !m_bBusy && m_nQueuedBytes >= WAKE_BYTES;
    std::vector<AVBufferRef*> written = TakeWritten();
    lock.unlock();
    if (wake) m_work.notify_one();
    Release(written);
    return size;
}

int FileWriter::Drain()
{
    if (!m_bBackground) return m_nError;
    std::unique_lock lock(m_mutex);
    m_work.notify_one();
    m_done.wait(lock, [this] { return (m_queue.empty() && !m_bBusy) || m_nError < 0; });
    std::vector<AVBufferRef*> written = TakeWritten();
    const int error = m_nError;
    lock.unlock();
    Release(written);
    return error;
}

int64_t FileWriter::Seek(int64_t offset, int whence)
{
    if (m_bBackground && (whence & ~AVSEEK_FORCE) == SEEK_SET && offset >= 0) {
        Segment seg;
        seg.seekTo = offset;
        std::lock_guard lock(m_mutex);
        if (m_nError < 0) return m_nError;
        m_queue.push_back(seg);
        return offset;
    }
    const int drained = Drain();
    if (drained < 0) return drained;
    if (whence == AVSEEK_SIZE) {
        struct stat st {};
        return fstat(m_fd, &st) == 0 ? static_cast<int64_t>(st.st_size) : AVERROR(errno);
    }
    const off_t at = lseek(m_fd, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
    return at < 0 ? AVERROR(errno) : static_cast<int64_t>(at);
}

int FileWriter::WriteBatch(std::vector<Segment>& batch)
{
    iovec iov[BATCH];
    size_t count = 0;
    for (const Segment& seg : batch) {
        iov[count].iov_base = const_cast<uint8_t*>(seg.ref != nullptr ? seg.data : seg.bytes);
        iov[count].iov_len = seg.size;
        ++count;
    }
    size_t first = 0;
    while (first < count) {
        const ssize_t n = writev(m_fd, iov + first, static_cast<int>(count - first));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return AVERROR(errno);
        if (n == 0) return AVERROR(EIO);
        // A short write: go on from the first byte that did not land.
        auto left = static_cast<size_t>(n);
        while (first < count && left >= iov[first].iov_len) left -= iov[first++].iov_len;
        if (first < count) {
            iov[first].iov_base = static_cast<uint8_t*>(iov[first].iov_base) + left;
            iov[first].iov_len -= left;
        }
    }
    return 0;
}

void FileWriter::StartWriteOut(size_t written)
{
    if (!m_bWriteOut) return;
    m_nNotWrittenOut += written;
    if (m_nNotWrittenOut < WRITE_OUT_STEP) return;
    m_nNotWrittenOut = 0;
#if defined(SYNC_FILE_RANGE_WRITE)
    // Only starts the writing of what is dirty and not yet on its way; waits for none of it. A
    // failure changes nothing: the rename then writes the file out as it would have.
    sync_file_range(m_fd, 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
}

size_t FileWriter::TakeBatch(std::vector<Segment>& batch, int64_t& seekTo)
{
    seekTo = -1;
    if (m_queue.front().seekTo >= 0) {
        seekTo = m_queue.front().seekTo;
        m_queue.pop_front();
        return 0;
    }
    size_t bytes = 0;
    while (!m_queue.empty() && batch.size() < BATCH && m_queue.front().seekTo < 0) {
        bytes += m_queue.front().size;
        batch.push_back(m_queue.front());
        m_queue.pop_front();
    }
    return bytes;
}

void FileWriter::Run()
{
    std::vector<Segment> batch;
    batch.reserve(BATCH);
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_work.wait(lock, [this] { return m_bQuit || !m_queue.empty(); });
        // Woken for a batch: the queue holds a batch's worth, or a drain waits for the rest.
        if (m_queue.empty()) break;
        int64_t seekTo = -1;
        const size_t bytes = TakeBatch(batch, seekTo);
        m_bBusy = true;
        const bool failed = m_nError < 0;
        lock.unlock();
        // After a failure nothing more is written: the file is not finished anyway.
        int ret = 0;
        if (!failed && seekTo >= 0) {
            ret = lseek(m_fd, static_cast<off_t>(seekTo), SEEK_SET) < 0 ? AVERROR(errno) : 0;
        } else if (!failed) {
            ret = WriteBatch(batch);
            if (ret == 0) StartWriteOut(bytes);
        }
        lock.lock();
        for (Segment& seg : batch) {
            if (seg.ref != nullptr) m_written.push_back(seg.ref);
        }
        batch.clear();
        m_bBusy = false;
        m_nQueuedBytes -= bytes;
        if (ret < 0 && m_nError == 0) m_nError = ret;
        m_done.notify_all();
    }
}

}  // namespace kestrel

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

// The muxer runs this far ahead of the disk at most. Sized by the time it must absorb: on a busy
// machine the writing thread loses its core for a time slice (3 to 4 ms) while the muxer goes on
// making about a gigabyte a second (8 to 16 Mbit/s); 1 MiB made the two take turns, 8 MiB was
// no faster than this for twice the memory.
constexpr size_t MAX_QUEUED_BYTES = 4 * 1024 * 1024;
// Segments per write call.
constexpr size_t BATCH = 64;
// The thread is woken for this much, not for each segment: a wake-up costs more than a small write.
constexpr size_t WAKE_BYTES = 1024 * 1024;
// At most this many packet buffers are held; bytes from an older one are copied instead.
constexpr size_t HELD = 256;

}  // namespace

FileWriter::FileWriter() : m_queue(QueueLimits{MAX_QUEUED_BYTES, SIZE_MAX, WAKE_BYTES}) {}

FileWriter::~FileWriter() { Stop(); }

bool FileWriter::Start(int fd, bool background, bool writeOutAsItGoes)
{
    Stop();
    m_bWriteOutAsItGoes = writeOutAsItGoes;
    m_fd = fd;
    m_nError = 0;
    m_nNotWrittenOut = 0;
    m_bBackground = background;
    m_queue.Reset();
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
        m_queue.Close();
        m_thread.join();
    }
    m_queue.Reset();
    m_written.clear();
    for (AVBufferRef*& ref : m_held) av_buffer_unref(&ref);
    m_held.clear();
    m_bBackground = false;
    m_bWriteOutAsItGoes = false;
}

void FileWriter::Hold(const AVBufferRef* buffer)
{
    if (!m_bBackground || buffer == nullptr) return;
    if (m_queue.DoneCount() > 0) m_queue.TakeDone(m_written);
    m_written.clear();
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
        seg.ref.reset(av_buffer_ref(held));
        seg.data = buf;
    } else {
        // The context's own buffer, or bytes the muxer made: they change once this returns.
        seg.ref.reset(av_buffer_alloc(seg.size));
        if (seg.ref) std::memcpy(seg.ref->data, buf, seg.size);
        seg.data = seg.ref ? seg.ref->data : nullptr;
    }
    if (seg.size > sizeof seg.bytes && !seg.ref) return AVERROR(ENOMEM);
    const size_t bytes = seg.size;
    const bool queued = m_queue.Push(std::move(seg), bytes, &m_written);
    m_written.clear();
    return queued ? size : Error();
}

int FileWriter::Drain()
{
    if (!m_bBackground) return m_nError;
    const int error = m_queue.WaitIdle(&m_written);
    m_written.clear();
    return error;
}

int64_t FileWriter::Seek(int64_t offset, int whence)
{
    if (m_bBackground && (whence & ~AVSEEK_FORCE) == SEEK_SET && offset >= 0) {
        Segment seg;
        seg.seekTo = offset;
        return m_queue.PushAnyway(std::move(seg)) ? offset : Error();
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

int FileWriter::WriteBatch(const std::vector<Segment>& batch)
{
    iovec iov[BATCH];
    size_t count = 0;
    for (const Segment& seg : batch) {
        iov[count].iov_base = const_cast<uint8_t*>(seg.ref ? seg.data : seg.bytes);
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

void FileWriter::WriteOutSoFar(size_t written)
{
    if (!m_bWriteOutAsItGoes) return;
    m_nNotWrittenOut += written;
    if (m_nNotWrittenOut < WRITE_OUT_STEP) return;
    m_nNotWrittenOut = 0;
#if defined(SYNC_FILE_RANGE_WRITE)
    // Only starts the writing of what is dirty and not yet on its way; waits for none of it. A
    // failure changes nothing: the rename then writes the file out as it would have.
    sync_file_range(m_fd, 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
}

void FileWriter::Run()
{
    std::vector<Segment> batch;
    batch.reserve(BATCH);
    // A seek is made by itself, between the writes before and after it.
    auto isSeek = [](const Segment& seg) { return seg.seekTo >= 0; };
    bool failed = false;
    while (m_queue.Take(batch, BATCH, isSeek)) {
        // After a failure nothing more is written: the file is not finished anyway.
        int ret = 0;
        if (!failed && isSeek(batch.front())) {
            ret = lseek(m_fd, static_cast<off_t>(batch.front().seekTo), SEEK_SET) < 0 ? AVERROR(errno) : 0;
        } else if (!failed) {
            size_t bytes = 0;
            for (const Segment& seg : batch) bytes += seg.size;
            ret = WriteBatch(batch);
            if (ret == 0) WriteOutSoFar(bytes);
        }
        if (ret < 0) {
            failed = true;
            m_queue.Fail(ret);
        }
        m_queue.Done(batch);
    }
}

}  // namespace kestrel

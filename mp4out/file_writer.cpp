#include "mp4out/file_writer.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "platform/files.h"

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
    m_nPosition = 0;
    m_nError = 0;
    m_nNotWrittenOut = 0;
    m_bBackground = background;
    m_queue.Reset();
    m_back.Reset();
    m_nQueued = m_nBack = 0;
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
    m_back.Reset();
    m_written.clear();
    for (AVBufferRef*& ref : m_held) av_buffer_unref(&ref);
    m_held.clear();
    m_bBackground = false;
    m_bWriteOutAsItGoes = false;
}

void FileWriter::Hold(const AVBufferRef* buffer)
{
    if (!m_bBackground || buffer == nullptr) return;
    if (m_back.Count() > 0) TakeBack(0);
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
        const int64_t n = platform::WriteAt(m_fd, buf + done, size - done, m_nPosition);
        if (n < 0) return AVERROR(static_cast<int>(-n));
        if (n == 0) return AVERROR(EIO);
        done += static_cast<size_t>(n);
        m_nPosition += static_cast<uint64_t>(n);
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
    return Queue(std::move(seg), bytes) ? size : Error();
}

bool FileWriter::Queue(Segment&& seg, size_t weight)
{
    const bool queued = m_queue.Push(std::move(seg), weight);
    if (queued) ++m_nQueued;
    if (m_back.Count() > 0) TakeBack(0);
    return queued;
}

bool FileWriter::TakeBack(size_t least)
{
    const bool taken = m_back.TakeAll(m_written, least);
    m_nBack += m_written.size();
    m_written.clear();
    return taken;
}

int FileWriter::Drain()
{
    if (!m_bBackground) return m_nError;
    // The thread may sleep below its threshold; every segment comes back once written.
    m_queue.Kick();
    while (m_nBack < m_nQueued) {
        // Short only once the thread has ended, after a failure.
        if (!TakeBack(static_cast<size_t>(m_nQueued - m_nBack))) break;
    }
    return m_queue.Error();
}

int64_t FileWriter::Seek(int64_t offset, int whence)
{
    if (m_bBackground && (whence & ~AVSEEK_FORCE) == SEEK_SET && offset >= 0) {
        Segment seg;
        seg.seekTo = offset;
        // Of no weight: it does not wait for room.
        return Queue(std::move(seg), 0) ? offset : Error();
    }
    const int drained = Drain();
    if (drained < 0) return drained;
    // The file's end from its size: every write names its offset, the descriptor has none of ours.
    const auto size = [this](int64_t& end) {
        platform::FileInfo info;
        const int ret = platform::Info(m_fd, info);
        end = static_cast<int64_t>(info.size);
        return ret == 0 ? 0 : AVERROR(-ret);
    };
    int64_t base = 0;
    if (whence == AVSEEK_SIZE) {
        const int ret = size(base);
        return ret < 0 ? ret : base;
    }
    switch (whence & ~AVSEEK_FORCE) {
    case SEEK_SET: break;
    case SEEK_CUR: base = static_cast<int64_t>(m_nPosition); break;
    case SEEK_END:
        if (const int ret = size(base); ret < 0) return ret;
        break;
    default: return AVERROR(EINVAL);
    }
    if (offset < -base) return AVERROR(EINVAL);
    m_nPosition = static_cast<uint64_t>(base + offset);
    return base + offset;
}

int FileWriter::WriteBatch(const std::vector<Segment>& batch)
{
    platform::Slice slices[BATCH];
    size_t count = 0;
    for (const Segment& seg : batch) {
        slices[count].data = seg.ref ? seg.data : seg.bytes;
        slices[count].size = seg.size;
        ++count;
    }
    size_t first = 0;
    while (first < count) {
        const int64_t n = platform::WriteAt(m_fd, slices + first, static_cast<int>(count - first), m_nPosition);
        if (n < 0) return AVERROR(static_cast<int>(-n));
        if (n == 0) return AVERROR(EIO);
        m_nPosition += static_cast<uint64_t>(n);
        // A short write: go on from the first byte that did not land.
        auto left = static_cast<size_t>(n);
        while (first < count && left >= slices[first].size) left -= slices[first++].size;
        if (first < count) {
            slices[first].data = static_cast<const uint8_t*>(slices[first].data) + left;
            slices[first].size -= left;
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
    // Only starts the writing of what is dirty and not yet on its way; waits for none of it. A
    // failure changes nothing: the rename then writes the file out as it would have.
    platform::StartWriteOut(m_fd);
}

void FileWriter::Run()
{
    std::vector<Segment> batch;
    batch.reserve(BATCH);
    // A seek is made by itself, between the writes before and after it.
    auto isSeek = [](const Segment& seg) { return seg.seekTo >= 0; };
    int ret = 0;
    while (ret == 0 && m_queue.Take(batch, BATCH, isSeek)) {
        if (isSeek(batch.front())) {
            m_nPosition = static_cast<uint64_t>(batch.front().seekTo);
        } else {
            size_t bytes = 0;
            for (const Segment& seg : batch) bytes += seg.size;
            ret = WriteBatch(batch);
            if (ret == 0) WriteOutSoFar(bytes);
        }
        // After a failure nothing more is written: the file is not finished anyway.
        if (ret < 0) m_queue.Fail(ret);
        m_queue.Done();
        for (Segment& seg : batch) m_back.Push(std::move(seg));
        batch.clear();
    }
    m_back.End(ret);
}

}  // namespace kestrel

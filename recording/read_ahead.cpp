#include "recording/read_ahead.h"

#include <cerrno>
#include <system_error>

#include "platform/files.h"

extern "C" {
#include <libavutil/buffer.h>
}

namespace kestrel {

namespace {

// Blocks of 256 KiB, at most four of them read and not yet taken: reads of that size cost the
// kernel least per byte. Blocks come from a pool; one that frames still refer to stays out of it.
constexpr size_t BLOCK_SIZE = 256 * 1024;
constexpr size_t AHEAD = 4;
// The thread is woken when half of that is taken, not for each block: a wake-up costs as much as
// a read.
constexpr size_t WAKE_AT = AHEAD / 2;

// Bytes read into block at offset, or -errno.
int64_t ReadBlock(int fd, AVBufferRef& block, uint64_t offset) { return platform::ReadAt(fd, block.data, BLOCK_SIZE, offset); }

}  // namespace

ReadAhead::ReadAhead() : m_queue(QueueLimits{AHEAD, WAKE_AT, 1}) {}

bool ReadAhead::Start(int fd, uint64_t offset, FileHash* hash)
{
    Stop();
    m_pool = av_buffer_pool_init(BLOCK_SIZE, nullptr);
    if (m_pool == nullptr) return false;
    m_fd = fd;
    m_pHash = hash;
    m_nRestartAt = offset;
    m_nError = 0;
    m_queue.Reset();
    try {
        m_thread = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
        av_buffer_pool_uninit(&m_pool);
        return false;
    }
    return true;
}

void ReadAhead::Stop()
{
    if (!m_thread.joinable()) return;
    m_queue.Close();
    m_thread.join();
    m_held.reset();
    m_queue.Reset();
    // The pool itself goes once the last block that frames refer to comes back.
    av_buffer_pool_uninit(&m_pool);
}

const AVBufferRef* ReadAhead::Next()
{
    m_held.reset();
    int end = 0;
    if (m_queue.Pop(m_held, &end)) {
        m_nError = 0;
        return m_held.get();
    }
    m_nError = end;
    return nullptr;
}

void ReadAhead::Restart(uint64_t offset)
{
    m_held.reset();
    m_nRestartAt = offset;
    m_queue.Flush();
}

void ReadAhead::Run()
{
    uint64_t epoch = 0;
    uint64_t offset = 0;
    bool started = false;
    while (const std::optional<uint64_t> now = m_queue.WaitForRoom()) {
        // A restart since the last block: what was read for the old place is dropped by the queue.
        if (!started || *now != epoch) offset = m_nRestartAt;
        epoch = *now;
        started = true;
        BufferRef block(av_buffer_pool_get(m_pool));
        const int64_t n = block ? ReadBlock(m_fd, *block, offset) : -ENOMEM;
        // Nothing more comes after the end, or after a failed read or no memory for the block: the
        // queue's last item, with the error.
        if (n <= 0) {
            m_queue.EndFor(epoch, static_cast<int>(-n));
            continue;
        }
        block->size = static_cast<size_t>(n);
        if (m_pHash != nullptr) m_pHash->Saw(block->data, block->size, offset, block.get());
        if (m_queue.PushFor(epoch, std::move(block))) offset += static_cast<uint64_t>(n);
    }
}

}  // namespace kestrel

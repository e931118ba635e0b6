#include "recording/read_ahead.h"

#include <cerrno>
#include <system_error>
#include <vector>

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

// The restarts the reader asked for: reading goes on where the last one says.
void TakeRestarts(std::vector<uint64_t>& asked, uint64_t& offset, uint64_t& restarts)
{
    if (asked.empty()) return;
    offset = asked.back();
    restarts += asked.size();
    asked.clear();
}

}  // namespace

ReadAhead::ReadAhead() : m_queue(QueueLimits{AHEAD, WAKE_AT, 1}) {}

bool ReadAhead::Start(int fd, uint64_t offset, FileHash* hash)
{
    Stop();
    m_pool = av_buffer_pool_init(BLOCK_SIZE, nullptr);
    if (m_pool == nullptr) return false;
    m_fd = fd;
    m_pHash = hash;
    m_nStartAt = offset;
    m_nRestarts = 0;
    m_nError = 0;
    m_bAtEnd = false;
    m_queue.Reset();
    m_restarts.Reset();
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
    m_restarts.Close();
    m_thread.join();
    m_held.reset();
    m_queue.Reset();
    m_restarts.Reset();
    // The pool itself goes once the last block that frames refer to comes back.
    av_buffer_pool_uninit(&m_pool);
}

const AVBufferRef* ReadAhead::Next()
{
    m_held.reset();
    if (m_bAtEnd) return nullptr;
    Block block;
    while (m_queue.Pop(block)) {
        // Read for a place asked for before the last restart.
        if (block.restarts != m_nRestarts) continue;
        m_nError = block.error;
        m_held = std::move(block.ref);
        m_bAtEnd = !m_held;
        return m_held.get();
    }
    m_nError = 0;
    return nullptr;
}

void ReadAhead::Restart(uint64_t offset)
{
    m_held.reset();
    m_bAtEnd = false;
    ++m_nRestarts;
    m_restarts.Push(offset);
}

void ReadAhead::Run()
{
    uint64_t offset = m_nStartAt;
    uint64_t restarts = 0;
    std::vector<uint64_t> asked;
    while (m_queue.WaitForRoom()) {
        // A restart since the last block: the reader drops what was read for the old place.
        if (m_restarts.Count() > 0 && m_restarts.TakeAll(asked)) TakeRestarts(asked, offset, restarts);
        Block block{BufferRef(av_buffer_pool_get(m_pool)), restarts, 0};
        const int64_t n = block.ref ? ReadBlock(m_fd, *block.ref, offset) : -ENOMEM;
        if (n > 0) {
            block.ref->size = static_cast<size_t>(n);
            if (m_pHash != nullptr) m_pHash->Saw(block.ref->data, block.ref->size, offset, block.ref.get());
            if (m_queue.Push(std::move(block))) offset += static_cast<uint64_t>(n);
            continue;
        }
        // Nothing more comes after the end, or after a failed read or no memory for the block, until
        // a restart: the queue's last item, with the error.
        block.ref.reset();
        block.error = static_cast<int>(-n);
        if (!m_queue.Push(std::move(block)) || !m_restarts.TakeAll(asked, 1)) return;
        TakeRestarts(asked, offset, restarts);
    }
}

}  // namespace kestrel

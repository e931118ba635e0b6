#include "recording/read_ahead.h"

#include <unistd.h>

#include <cerrno>
#include <system_error>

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

}  // namespace

bool ReadAhead::Start(int fd, uint64_t offset)
{
    Stop();
    m_pool = av_buffer_pool_init(BLOCK_SIZE, nullptr);
    if (m_pool == nullptr) return false;
    m_fd = fd;
    m_nOffset = offset;
    m_bAtEnd = false;
    m_bQuit = false;
    try {
        m_thread = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
        av_buffer_pool_uninit(&m_pool);
        return false;
    }
    return true;
}

void ReadAhead::DropAll()
{
    for (Block& block : m_filled) av_buffer_unref(&block.ref);
    m_filled.clear();
    av_buffer_unref(&m_pHeld);
}

void ReadAhead::Stop()
{
    if (!m_thread.joinable()) return;
    {
        std::lock_guard lock(m_mutex);
        m_bQuit = true;
    }
    m_work.notify_one();
    m_thread.join();
    DropAll();
    // The pool itself goes once the last block that frames refer to comes back.
    av_buffer_pool_uninit(&m_pool);
}

const AVBufferRef* ReadAhead::Next()
{
    std::unique_lock lock(m_mutex);
    av_buffer_unref(&m_pHeld);
    for (;;) {
        m_ready.wait(lock, [this] { return !m_filled.empty(); });
        Block block = m_filled.front();
        m_filled.pop_front();
        if (m_filled.size() <= WAKE_AT) m_work.notify_one();
        if (block.generation == m_nGeneration) {
            m_pHeld = block.ref;
            m_nError = block.error;
            return m_pHeld;
        }
        // Read before a restart: not what the reader wants now.
        av_buffer_unref(&block.ref);
    }
}

void ReadAhead::Restart(uint64_t offset)
{
    std::lock_guard lock(m_mutex);
    DropAll();
    ++m_nGeneration;
    m_nOffset = offset;
    m_bAtEnd = false;
    m_work.notify_one();
}

void ReadAhead::Run()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_work.wait(lock, [this] { return m_bQuit || (m_filled.size() < AHEAD && !m_bAtEnd); });
        if (m_bQuit) break;
        const uint64_t offset = m_nOffset;
        const uint64_t generation = m_nGeneration;
        lock.unlock();
        AVBufferRef* ref = av_buffer_pool_get(m_pool);
        ssize_t n = 0;
        int error = ENOMEM;
        if (ref != nullptr) {
            do {
                n = pread(m_fd, ref->data, BLOCK_SIZE, static_cast<off_t>(offset));
            } while (n < 0 && errno == EINTR);
            error = n < 0 ? errno : 0;
        }
        lock.lock();
        if (generation != m_nGeneration) {
            av_buffer_unref(&ref);
            continue;
        }
        // A missing block tells the reader that nothing more comes: the end, or with its error a
        // failed read or no memory for the block.
        if (n <= 0) {
            av_buffer_unref(&ref);
            m_bAtEnd = true;
        } else {
            ref->size = static_cast<size_t>(n);
            m_nOffset = offset + static_cast<uint64_t>(n);
            error = 0;
        }
        m_filled.push_back(Block{ref, generation, error});
        m_ready.notify_one();
    }
}

}  // namespace kestrel

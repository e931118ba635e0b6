#include "convert/frame_pool.h"

#include <cstdlib>
#include <new>

extern "C" {
#include <libavutil/buffer.h>
}

namespace kestrel {

namespace {

// What is kept for reuse: a second's worth of frames at high bit rates, far less than the writing
// queue lets through.
constexpr size_t MAX_FREE_BYTES = 1024 * 1024;
// Capacities in steps, so that frames of about one size share buffers.
constexpr size_t CAPACITY_STEP = 16 * 1024;

}  // namespace

FramePool::~FramePool()
{
    for (Block* block : m_free) FreeBlock(block);
}

void FramePool::FreeBlock(Block* block)
{
    std::free(block->data);
    delete block;
}

AVBufferRef* FramePool::Get(size_t size)
{
    Block* block = nullptr;
    {
        std::lock_guard lock(m_mutex);
        // The most recently released first: its bytes are the likeliest to be in the cache.
        for (auto it = m_free.rbegin(); it != m_free.rend(); ++it) {
            if ((*it)->capacity < size) continue;
            block = *it;
            m_nFreeBytes -= block->capacity;
            m_free.erase(std::next(it).base());
            break;
        }
    }
    if (block == nullptr) {
        const size_t capacity = (size + CAPACITY_STEP - 1) / CAPACITY_STEP * CAPACITY_STEP;
        block = new (std::nothrow) Block{this, capacity, static_cast<uint8_t*>(std::malloc(capacity))};
        if (block == nullptr) return nullptr;
        if (block->data == nullptr) {
            delete block;
            return nullptr;
        }
    }
    AVBufferRef* ref = av_buffer_create(block->data, size, Release, block, 0);
    if (ref == nullptr) Release(block, block->data);
    return ref;
}

void FramePool::Release(void* opaque, uint8_t* /*data*/)
{
    auto* block = static_cast<Block*>(opaque);
    FramePool& pool = *block->pool;
    {
        std::lock_guard lock(pool.m_mutex);
        if (pool.m_nFreeBytes + block->capacity <= MAX_FREE_BYTES) {
            pool.m_nFreeBytes += block->capacity;
            pool.m_free.push_back(block);
            return;
        }
    }
    FreeBlock(block);
}

}  // namespace kestrel

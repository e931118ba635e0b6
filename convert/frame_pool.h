// Payload buffers for video packets, taken back once libavformat and the file writes let go of
// them: the record loop neither allocates nor touches fresh memory for every frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

struct AVBufferRef;

namespace kestrel {

class FramePool {
public:
    FramePool() = default;
    // Every buffer handed out must have been released by then.
    ~FramePool();
    FramePool(const FramePool&) = delete;
    FramePool& operator=(const FramePool&) = delete;

    // A reference-counted buffer of size bytes; null when memory is short. Any thread may release it.
    AVBufferRef* Get(size_t size);

private:
    struct Block {
        FramePool* pool;
        size_t capacity;
        uint8_t* data;
    };
    static void Release(void* opaque, uint8_t* data);
    static void FreeBlock(Block* block);

    std::mutex m_mutex;
    std::vector<Block*> m_free;  // guarded by m_mutex
    size_t m_nFreeBytes = 0;     // guarded
};

}  // namespace kestrel

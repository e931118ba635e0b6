// An owned reference to an FFmpeg buffer, let go of with its owner: queued blocks and written
// segments go wherever their queue drops them, without a loop of unrefs at each way out.
#pragma once

#include <memory>

extern "C" {
#include <libavutil/buffer.h>
}

namespace kestrel {

struct BufferUnref {
    void operator()(AVBufferRef* ref) const { av_buffer_unref(&ref); }
};
using BufferRef = std::unique_ptr<AVBufferRef, BufferUnref>;

}  // namespace kestrel

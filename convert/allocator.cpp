#include "convert/allocator.h"

#if __has_include(<malloc.h>)
#include <malloc.h>
#endif

namespace kestrel {

void KeepLargeBlocksMapped()
{
#if defined(M_MMAP_THRESHOLD)
    // glibc's own starting value; setting it at all turns the adjustment off.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
#endif
}

}  // namespace kestrel

#pragma once

namespace kestrel {

// Call once at start, before any thread. glibc raises its mmap threshold to the size of every large
// block freed, up to 32 MiB: after the first key frame check has freed a picture, the muxer's index
// and the conversion's buffers would grow in the heap, which never gives them back (a 60-minute
// conversion peaked 3 MB higher). A fixed threshold keeps large blocks mapped on their own.
void KeepLargeBlocksMapped();

}  // namespace kestrel

// libavformat's I/O over a file descriptor we hold, for reading: nothing is ever opened by name.
#pragma once

struct AVIOContext;

namespace kestrel {

// A seekable reading context over fd, with an offset of its own (pread), so it never moves the
// descriptor's offset that a writer may use. Null when memory ran out; fd stays the caller's.
AVIOContext* OpenFdReader(int fd);
// Frees what OpenFdReader made and sets *pb to null; the descriptor stays open.
void CloseFdReader(AVIOContext** pb);

}  // namespace kestrel

// libavformat's I/O over a file descriptor we hold, for reading: nothing is ever opened by name.
#pragma once

#include <string>

struct AVIOContext;

namespace kestrel {

// A seekable reading context over fd, with an offset of its own that every read names, so it
// depends on no offset of the descriptor's and moves none that another may use. Null when memory ran out; fd stays the caller's.
AVIOContext* OpenFdReader(int fd);
// Frees what OpenFdReader made and sets *pb to null; the descriptor stays open.
void CloseFdReader(AVIOContext** pb);

// The MP4 on fd, read through libavformat from the descriptor (only its header boxes, the index
// and its metadata among them; a file it refers to by name is never opened): true with the value
// of the metadata tag key when it is an MP4 that has it.
bool ReadMp4Tag(int fd, const char* key, std::string& value);
// Opens path for reading only when it is a regular file (a FIFO or a device put there is not
// waited for, a link to a file is followed); the descriptor, or a negative errno (-EINVAL for an
// entry that is not a regular file, -EISDIR for a folder).
int OpenRegularFile(const std::string& path);

}  // namespace kestrel

#include "mp4out/incomplete_mark.h"

#include <cerrno>
#include <cstring>

#include "mp4out/fd_reader.h"
#include "platform/files.h"

namespace kestrel {

namespace {

bool BeginsWithMark(const char* text) { return std::strncmp(text, INCOMPLETE_MARK, sizeof INCOMPLETE_MARK - 1) == 0; }

bool CommentMarks(int fd)
{
    std::string comment;
    return ReadMp4Tag(fd, "comment", comment) && BeginsWithMark(comment.c_str());
}

}  // namespace

std::string IncompleteComment(const std::string& text)
{
    if (BeginsWithMark(text.c_str())) return text;
    return std::string(INCOMPLETE_MARK) + " " + text;
}

bool IsMarkedIncomplete(const std::string& mp4Path)
{
    // A link to a file is followed; anything but a regular file is not opened, and the open does
    // not wait for a FIFO's writer should one be put there in between.
    const int fd = OpenRegularFile(mp4Path);
    if (fd < 0) return false;
    const bool marked = CommentMarks(fd);
    platform::Close(fd);
    return marked;
}

}  // namespace kestrel

#include "mp4out/incomplete_mark.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "mp4out/fd_reader.h"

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
    struct stat st {};
    if (stat(mp4Path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    const int fd = open(mp4Path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    bool marked = false;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) marked = CommentMarks(fd);
    close(fd);
    return marked;
}

}  // namespace kestrel

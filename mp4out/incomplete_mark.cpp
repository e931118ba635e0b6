#include "mp4out/incomplete_mark.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "mp4out/fd_reader.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

namespace kestrel {

namespace {

bool BeginsWithMark(const char* text) { return std::strncmp(text, INCOMPLETE_MARK, sizeof INCOMPLETE_MARK - 1) == 0; }

// An MP4 may refer to media in other files by name; none is ever opened.
int RefuseOpen(AVFormatContext* /*s*/, AVIOContext** /*pb*/, const char* /*url*/, int /*flags*/, AVDictionary** /*options*/)
{
    return AVERROR(EPERM);
}

bool CommentMarks(int fd)
{
    AVIOContext* pb = OpenFdReader(fd);
    AVFormatContext* ctx = pb != nullptr ? avformat_alloc_context() : nullptr;
    bool marked = false;
    if (ctx != nullptr) {
        ctx->pb = pb;
        ctx->flags |= AVFMT_FLAG_CUSTOM_IO;
        ctx->io_open = RefuseOpen;
        // Opening reads the header boxes, the index among them, and no media.
        if (avformat_open_input(&ctx, nullptr, av_find_input_format("mp4"), nullptr) == 0) {
            const AVDictionaryEntry* comment = av_dict_get(ctx->metadata, "comment", nullptr, 0);
            marked = comment != nullptr && BeginsWithMark(comment->value);
            avformat_close_input(&ctx);
        }
    }
    CloseFdReader(&pb);
    return marked;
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

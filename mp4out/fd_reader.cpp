/*
 * Lets libavformat read an MP4 through a descriptor that is already open. An FdReader travels as
 * the context's opaque pointer, and its position is the one state that reads and seeks share.
 * ReadMp4Tag builds such a context, opens the demuxer on it and takes them down in reverse order,
 * since the demuxer uses the context until it is closed. OpenRegularFile stands apart and yields a
 * descriptor for a path.
 */
#include "mp4out/fd_reader.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <new>

#include "platform/files.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

namespace kestrel {

namespace {

constexpr int READ_BUFFER_SIZE = 64 * 1024;

struct FdReader {
    int fd = -1;
    int64_t position = 0;
};

int ReadFd(void* opaque, uint8_t* buf, int size)
{
    auto* r = static_cast<FdReader*>(opaque);
    const int64_t n = platform::ReadAt(r->fd, buf, static_cast<size_t>(size), static_cast<uint64_t>(r->position));
    // A failed read is an error, never the end of the file.
    if (n < 0) return AVERROR(static_cast<int>(-n));
    // libavformat expects the end of the file as AVERROR_EOF, not as a count of 0.
    if (n == 0) return AVERROR_EOF;
    r->position += n;
    return static_cast<int>(n);
}

int64_t SeekFd(void* opaque, int64_t offset, int whence)
{
    auto* r = static_cast<FdReader*>(opaque);
    // AVSEEK_FORCE is a flag that may be added to whence; left in, it would make every comparison
    // below miss.
    whence &= ~AVSEEK_FORCE;
    int64_t base = 0;
    if (whence == AVSEEK_SIZE || whence == SEEK_END) {
        platform::FileInfo info;
        if (const int ret = platform::Info(r->fd, info); ret != 0) return AVERROR(-ret);
        if (whence == AVSEEK_SIZE) return static_cast<int64_t>(info.size);
        base = static_cast<int64_t>(info.size);
    } else if (whence == SEEK_CUR) {
        base = r->position;
    } else if (whence != SEEK_SET) {
        return AVERROR(EINVAL);
    }
    // Refuses a target before the first byte: from base 1000, -1000 lands on 0 and -1001 is an
    // error that leaves the position as it was.
    if (offset < -base) return AVERROR(EINVAL);
    r->position = base + offset;
    return r->position;
}

// An MP4 may refer to media in other files by name; none is ever opened.
int RefuseOpen(AVFormatContext* /*s*/, AVIOContext** /*pb*/, const char* /*url*/, int /*flags*/, AVDictionary** /*options*/)
{
    return AVERROR(EPERM);
}

}  // namespace

AVIOContext* OpenFdReader(int fd)
{
    auto* reader = new (std::nothrow) FdReader{fd, 0};
    auto* buffer = static_cast<unsigned char*>(av_malloc(READ_BUFFER_SIZE));
    AVIOContext* pb = reader != nullptr && buffer != nullptr
                          ? avio_alloc_context(buffer, READ_BUFFER_SIZE, 0, reader, ReadFd, nullptr, SeekFd)
                          : nullptr;
    // Either allocation may have succeeded alone; both frees accept null.
    if (pb == nullptr) {
        av_free(buffer);
        delete reader;
    }
    return pb;
}

void CloseFdReader(AVIOContext** pb)
{
    if (pb == nullptr || *pb == nullptr) return;
    delete static_cast<FdReader*>((*pb)->opaque);
    // Freed through the context, because libavformat may have replaced the buffer it was given,
    // and avio_context_free leaves it alone.
    av_freep(&(*pb)->buffer);
    avio_context_free(pb);
}

bool ReadMp4Tag(int fd, const char* key, std::string& value)
{
    AVIOContext* pb = OpenFdReader(fd);
    AVFormatContext* ctx = pb != nullptr ? avformat_alloc_context() : nullptr;
    bool found = false;
    if (ctx != nullptr) {
        ctx->pb = pb;
        ctx->flags |= AVFMT_FLAG_CUSTOM_IO;
        ctx->io_open = RefuseOpen;
        // Opening reads the header boxes, the index among them, and no media.
        if (avformat_open_input(&ctx, nullptr, av_find_input_format("mp4"), nullptr) == 0) {
            if (const AVDictionaryEntry* tag = av_dict_get(ctx->metadata, key, nullptr, 0)) {
                // Copied now, as closing the input frees the dictionary; without the tag, value
                // keeps what it held.
                value = tag->value;
                found = true;
            }
            // Needed only after a successful open: a failed one has already freed ctx. Either way
            // pb remains for CloseFdReader.
            avformat_close_input(&ctx);
        }
    }
    CloseFdReader(&pb);
    return found;
}

int OpenRegularFile(const std::string& path)
{
    platform::FileInfo info;
    if (const int ret = platform::PathInfo(path, info, true); ret != 0) return ret;
    if (!info.regular) return info.folder ? -EISDIR : -EINVAL;
    // A FIFO put there in between cannot hold the open.
    const int fd = platform::OpenForReading(path);
    if (fd < 0) return fd;
    // The path may name something else since the first check, so the descriptor itself is asked; a
    // folder found here gives -EINVAL.
    if (platform::Info(fd, info) != 0 || !info.regular) {
        platform::Close(fd);
        return -EINVAL;
    }
    return fd;
}

}  // namespace kestrel

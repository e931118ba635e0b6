#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <iterator>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/buffer.h>
#include <libavutil/error.h>
}

#include "mp4out/file_writer.h"

namespace kestrel {
namespace {

std::vector<uint8_t> Pattern(size_t size, uint8_t seed)
{
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 11));
    return bytes;
}

std::vector<uint8_t> ReadAll(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct WriterMode {
    const char* name;
    bool background;
    bool writeOut;  // the kernel is asked to write the file out as it goes
};
void PrintTo(const WriterMode& mode, std::ostream* os) { *os << mode.name; }

class FileWriterTest : public ::testing::TestWithParam<WriterMode> {
protected:
    void SetUp() override
    {
        path = std::filesystem::temp_directory_path() / ("kestrel_writer_" + std::to_string(::getpid()) + ".bin");
        fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(writer.Start(fd, GetParam().background, GetParam().writeOut));
    }
    void TearDown() override
    {
        writer.Stop();
        close(fd);
        std::filesystem::remove(path);
    }
    // Writes the bytes and keeps the expected file in step, at the writer's offset.
    void Write(const uint8_t* data, size_t size)
    {
        ASSERT_EQ(writer.Write(data, static_cast<int>(size)), static_cast<int>(size));
        if (expected.size() < at + size) expected.resize(at + size);
        std::memcpy(expected.data() + at, data, size);
        at += size;
    }

    std::filesystem::path path;
    int fd = -1;
    FileWriter writer;
    std::vector<uint8_t> expected;
    size_t at = 0;
};

// The muxer's pattern: many small writes (box headers, NAL lengths), large ones from packet
// buffers, seeks back to patch a size, and a size query; the file must hold what a writer that
// wrote each at once would have left, whether the writes ran on the thread or not.
TEST_P(FileWriterTest, BytesLandInOrderAtTheirOffsets)
{
    const std::vector<uint8_t> small = Pattern(24, 1);
    const std::vector<uint8_t> justOver = Pattern(25, 2);
    for (int i = 0; i < 3000; ++i) Write(i % 2 ? small.data() : justOver.data(), i % 2 ? 4 : 25);

    // Frames from packet buffers that are held, then let go of by the caller at once.
    // The last one is more than the write-out's step.
    for (size_t size : {size_t{100000}, size_t{300000}, size_t{3 * 1024 * 1024 + 7}, FileWriter::WRITE_OUT_STEP + 1}) {
        AVBufferRef* frame = av_buffer_alloc(size);
        ASSERT_NE(frame, nullptr);
        const std::vector<uint8_t> bytes = Pattern(size, static_cast<uint8_t>(size));
        std::memcpy(frame->data, bytes.data(), size);
        writer.Hold(frame);
        Write(frame->data + 3, size - 3);
        av_buffer_unref(&frame);
    }

    // Bytes from a buffer that was not held may change as soon as the call returns.
    std::vector<uint8_t> scratch = Pattern(65536, 9);
    Write(scratch.data(), scratch.size());
    std::fill(scratch.begin(), scratch.end(), 0xEE);

    const size_t end = at;
    EXPECT_EQ(writer.Seek(0, AVSEEK_SIZE), static_cast<int64_t>(end));
    ASSERT_EQ(writer.Seek(10, SEEK_SET), 10);
    at = 10;
    const std::vector<uint8_t> patch = Pattern(8, 77);
    Write(patch.data(), patch.size());
    ASSERT_EQ(writer.Seek(static_cast<int64_t>(end), SEEK_SET), static_cast<int64_t>(end));
    at = end;
    Write(small.data(), 3);

    // The index at the end: each box is written with a blank size, which is patched once the box is
    // whole, and the writing goes on at the end.
    for (int box = 0; box < 50; ++box) {
        const size_t start = at;
        const std::vector<uint8_t> body = Pattern(static_cast<size_t>(40 + box), static_cast<uint8_t>(box));
        Write(body.data(), body.size());
        const size_t boxEnd = at;
        ASSERT_EQ(writer.Seek(static_cast<int64_t>(start), SEEK_SET), static_cast<int64_t>(start));
        at = start;
        const uint8_t size[4] = {0, 0, 0, static_cast<uint8_t>(body.size())};
        Write(size, sizeof size);
        ASSERT_EQ(writer.Seek(static_cast<int64_t>(boxEnd), SEEK_SET), static_cast<int64_t>(boxEnd));
        at = boxEnd;
    }
    EXPECT_EQ(writer.Seek(0, AVSEEK_SIZE), static_cast<int64_t>(at));

    ASSERT_EQ(writer.Drain(), 0);
    EXPECT_EQ(ReadAll(path), expected);
}

// A disk that takes nothing: the error comes back, and every later call fails with it.
TEST_P(FileWriterTest, AFailedWriteFailsEveryLaterCall)
{
    const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
    if (full < 0) GTEST_SKIP() << "no /dev/full";
    FileWriter onFull;
    ASSERT_TRUE(onFull.Start(full, GetParam().background, GetParam().writeOut));
    const std::vector<uint8_t> bytes = Pattern(512 * 1024, 3);
    int ret = 0;
    for (int i = 0; i < 16 && ret >= 0; ++i) ret = onFull.Write(bytes.data(), static_cast<int>(bytes.size()));
    const int drained = onFull.Drain();
    EXPECT_EQ(drained, AVERROR(ENOSPC));
    EXPECT_EQ(onFull.Write(bytes.data(), 10), AVERROR(ENOSPC));
    EXPECT_EQ(onFull.Seek(0, SEEK_SET), AVERROR(ENOSPC));
    EXPECT_EQ(onFull.Drain(), AVERROR(ENOSPC));
    onFull.Stop();
    close(full);
}

INSTANTIATE_TEST_SUITE_P(Modes, FileWriterTest,
                         ::testing::Values(WriterMode{"Background", true, false}, WriterMode{"AtOnce", false, false},
                                           WriterMode{"BackgroundWritingOut", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kestrel

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <chrono>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/buffer.h>
}

#include "recording/read_ahead.h"
#include "tests/support/process.h"

namespace kestrel {
namespace {

std::vector<uint8_t> Noise(size_t size, uint32_t seed)
{
    std::vector<uint8_t> bytes(size);
    for (uint8_t& b : bytes) {
        seed = seed * 1103515245u + 12345u;
        b = static_cast<uint8_t>(seed >> 16);
    }
    return bytes;
}

// Everything Next gives from here to its null.
std::vector<uint8_t> ReadToTheEnd(ReadAhead& ahead)
{
    std::vector<uint8_t> got;
    while (const AVBufferRef* block = ahead.Next()) got.insert(got.end(), block->data, block->data + block->size);
    return got;
}

class ReadAheadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        bytes = Noise(5 * 1024 * 1024 + 777, 99);
        const std::string path = dir / "rec.h264";
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
    }
    void TearDown() override
    {
        ahead.Stop();
        if (fd >= 0) close(fd);
    }
    std::vector<uint8_t> From(uint64_t at) const { return {bytes.begin() + static_cast<std::ptrdiff_t>(std::min<uint64_t>(at, bytes.size())), bytes.end()}; }

    test::TempDir dir;
    std::vector<uint8_t> bytes;
    int fd = -1;
    ReadAhead ahead;
};

// The blocks are the file's bytes in order from the start offset; the end is asked for as often as
// the reader likes, and tells no error.
TEST_F(ReadAheadTest, BlocksInFileOrderThenTheEnd)
{
    ASSERT_TRUE(ahead.Start(fd, 1000));
    EXPECT_EQ(ReadToTheEnd(ahead), From(1000));
    EXPECT_EQ(ahead.Error(), 0);
    EXPECT_EQ(ahead.Next(), nullptr);
    EXPECT_EQ(ahead.Error(), 0);
}

// Restarts at random places, some while blocks are on their way, some after the end, one past it:
// each time the next bytes are the file's from there. Under ThreadSanitizer too.
TEST_F(ReadAheadTest, RestartsGoOnWhereAsked)
{
    ASSERT_TRUE(ahead.Start(fd, 0));
    std::mt19937 random(5);
    for (int round = 0; round < 60; ++round) {
        const uint64_t at = round == 7 ? bytes.size() + 10 : random() % bytes.size();
        ahead.Restart(at);
        if (round % 10 == 0) {
            EXPECT_EQ(ReadToTheEnd(ahead), From(at)) << at;
            EXPECT_EQ(ahead.Error(), 0);
            continue;
        }
        const size_t want = random() % (600 * 1024);
        std::vector<uint8_t> got;
        while (got.size() < want) {
            const AVBufferRef* block = ahead.Next();
            if (block == nullptr) break;
            got.insert(got.end(), block->data, block->data + block->size);
        }
        const std::vector<uint8_t> expected = From(at);
        ASSERT_LE(got.size(), expected.size());
        EXPECT_TRUE(std::equal(got.begin(), got.end(), expected.begin())) << at;
        if (got.size() < want) {
            EXPECT_EQ(ahead.Error(), 0);
        }
    }
}

// Restarts one after another with nothing read between them, while the thread waits for room or
// for a restart after the end: only the last one counts, from its first byte to the end. Under
// ThreadSanitizer too.
TEST_F(ReadAheadTest, OnlyTheLastOfRestartsInARowCounts)
{
    ASSERT_TRUE(ahead.Start(fd, 0));
    std::mt19937 random(11);
    for (int round = 0; round < 200; ++round) {
        uint64_t at = 0;
        for (unsigned i = 0; i <= random() % 3; ++i) at = random() % bytes.size();
        for (int i = 0; i <= round % 3; ++i) ahead.Restart(at);
        if (round % 5 == 0) {
            // Past the end, the thread waits for the next restart.
            const uint64_t tail = bytes.size() - at % 4096;
            ahead.Restart(tail);
            EXPECT_EQ(ReadToTheEnd(ahead), From(tail)) << tail;
            EXPECT_EQ(ahead.Error(), 0);
            continue;
        }
        const AVBufferRef* block = ahead.Next();
        ASSERT_NE(block, nullptr);
        const std::vector<uint8_t> expected = From(at);
        ASSERT_LE(block->size, expected.size());
        EXPECT_TRUE(std::equal(block->data, block->data + block->size, expected.begin())) << at;
        if (round % 4 == 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));  // the thread fills up
    }
}

// A read that fails midway (a bad sector, a removed stick) is the queue's last item, after every
// byte read before it, and is told apart from the end. Memory mapped past the end of a file cannot
// be read through /proc/self/mem: a file of 612 KiB mapped as 1 MiB fails there with EIO.
TEST_F(ReadAheadTest, AFailedReadIsTheLastItemNotTheEnd)
{
    constexpr size_t FILE_SIZE = 612 * 1024;
    constexpr size_t MAPPED = 1024 * 1024;
    const int backing = memfd_create("kestrel-read-error", MFD_CLOEXEC);
    ASSERT_GE(backing, 0);
    const std::vector<uint8_t> content = Noise(FILE_SIZE, 7);
    ASSERT_EQ(write(backing, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    void* map = mmap(nullptr, MAPPED, PROT_READ, MAP_SHARED, backing, 0);
    ASSERT_NE(map, MAP_FAILED);
    const int mem = open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
    uint8_t probe = 0;
    const auto address = reinterpret_cast<uintptr_t>(map);
    if (mem < 0 || pread(mem, &probe, 1, static_cast<off_t>(address)) != 1) {
        if (mem >= 0) close(mem);
        munmap(map, MAPPED);
        close(backing);
        GTEST_SKIP() << "/proc/self/mem cannot be read here";
    }
    ASSERT_TRUE(ahead.Start(mem, address));
    EXPECT_EQ(ReadToTheEnd(ahead), content);
    EXPECT_EQ(ahead.Error(), EIO);
    EXPECT_EQ(ahead.Next(), nullptr);
    EXPECT_EQ(ahead.Error(), EIO);
    // A restart clears it: the same bytes again, the same error after them.
    ahead.Restart(address + 4096);
    EXPECT_EQ(ReadToTheEnd(ahead), std::vector<uint8_t>(content.begin() + 4096, content.end()));
    EXPECT_EQ(ahead.Error(), EIO);
    ahead.Stop();
    close(mem);
    munmap(map, MAPPED);
    close(backing);
}

}  // namespace
}  // namespace kestrel

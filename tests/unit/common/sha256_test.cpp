// The file hash fed in any order, and sha256sum's line form with the names it escapes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "common/sha256.h"

extern "C" {
#include <libavutil/buffer.h>
}
#include "tests/support/probe.h"
#include "tests/support/process.h"

namespace kestrel {
namespace {

// Writes size bytes at offset into a new file at path (what lies before them reads as zero) and
// gives the file's hash as sha256sum reads it.
std::string WriteAndSum(const std::string& path, const void* data, size_t size, size_t offset = 0)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return {};
    const bool ok = std::fseek(f, static_cast<long>(offset), SEEK_SET) == 0 && std::fwrite(data, 1, size, f) == size;
    if (std::fclose(f) != 0 || !ok) return {};
    return test::Sha256sum(path);
}

struct Piece {
    uint64_t offset;
    size_t size;
};

struct FeedCase {
    const char* name;
    std::vector<Piece> pieces;  // fed in this order; the rest is read by Finish
};

void PrintTo(const FeedCase& c, std::ostream* os) { *os << c.name; }

class FileHashFeed : public ::testing::TestWithParam<FeedCase> {};

TEST_P(FileHashFeed, HashesEveryByteOnceInOrder)
{
    test::TempDir dir;
    const std::string path = dir / "f";
    std::string bytes;
    for (int i = 0; i < 100000; ++i) bytes += static_cast<char>((i * 7919) >> 3);
    const std::string sum = WriteAndSum(path, bytes.data(), bytes.size());
    ASSERT_EQ(sum.size(), 64u);

    const int fd = open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    FileHash hash;
    hash.Begin(fd);
    for (const Piece& p : GetParam().pieces)
        hash.Saw(reinterpret_cast<const uint8_t*>(bytes.data()) + p.offset, p.size, p.offset);
    EXPECT_EQ(hash.Finish(), sum);
    close(fd);
}

INSTANTIATE_TEST_SUITE_P(
    Orders, FileHashFeed,
    ::testing::Values(FeedCase{"Nothing", {}}, FeedCase{"InOrder", {{0, 40000}, {40000, 60000}}},
                      FeedCase{"ReadAgain", {{0, 30000}, {10000, 30000}, {0, 5}, {40000, 100}}},
                      FeedCase{"GapForward", {{0, 100}, {70000, 1000}, {71000, 29000}}},
                      FeedCase{"StartsLate", {{99990, 10}}}, FeedCase{"Empty", {{500, 0}, {0, 0}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FileHash, FailedReadGivesNoHash)
{
    test::TempDir dir;
    const std::string path = dir / "f";
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("some bytes", f);
    std::fclose(f);
    const int fd = open(path.c_str(), O_RDONLY);
    FileHash hash;
    hash.Begin(fd);
    hash.Fail();
    EXPECT_EQ(hash.Finish(), "");
    close(fd);
    // A descriptor that cannot be read: what was passed over cannot be hashed.
    const int writeOnly = open(path.c_str(), O_WRONLY);
    hash.Begin(writeOnly);
    const uint8_t tail[] = {'s'};
    hash.Saw(tail, 1, 9);
    EXPECT_EQ(hash.Finish(), "");
    close(writeOnly);
}

// The reader rewrites bytes of blocks it shares with the hash (a frame's start codes) while the
// hash is behind, reading them, or done with them: the hash is still of the file as read.
TEST(FileHash, SharedBytesChangedWhileHashing)
{
    test::TempDir dir;
    const std::string path = dir / "f";
    constexpr size_t SIZE = 3 * 1024 * 1024 + 77;
    BufferRef block(av_buffer_alloc(SIZE));
    ASSERT_TRUE(block);
    for (size_t i = 0; i < SIZE; ++i) block->data[i] = static_cast<uint8_t>((i * 2654435761u) >> 13);
    const std::string sum = WriteAndSum(path, block->data, SIZE);
    ASSERT_EQ(sum.size(), 64u);

    const int fd = open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    for (int round = 0; round < 3; ++round) {
        FileHash hash;
        hash.Begin(fd);
        // Uneven pieces of one block, as reads ahead give them; changed spots cross their edges.
        constexpr size_t PIECE = 100003;
        for (size_t at = 0; at < SIZE; at += PIECE)
            hash.Saw(block->data + at, std::min(PIECE, SIZE - at), at, block.get());
        std::vector<uint8_t> before(block->data, block->data + SIZE);
        for (size_t at = 3 + round; at + 4 <= SIZE; at += 49999 + 4 * round) {
            hash.Changing(block->data + at, 4, at);
            std::memset(block->data + at, 0xEE, 4);
        }
        EXPECT_EQ(hash.Finish(), sum) << round;
        std::memcpy(block->data, before.data(), SIZE);
    }
    close(fd);
}

// A change to bytes the hash is reading at that moment waits until it has read them: here the
// piece's hashing first reads a long stretch that reading passed over.
TEST(FileHash, ChangeWaitsForThePieceBeingHashed)
{
    test::TempDir dir;
    const std::string path = dir / "f";
    constexpr size_t GAP = 48 * 1024 * 1024;
    constexpr size_t TAIL = 64 * 1024;
    BufferRef block(av_buffer_alloc(TAIL));
    ASSERT_TRUE(block);
    for (size_t i = 0; i < TAIL; ++i) block->data[i] = static_cast<uint8_t>(i * 31 + 7);
    const std::string sum = WriteAndSum(path, block->data, TAIL, GAP);
    ASSERT_EQ(sum.size(), 64u);

    const int fd = open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    FileHash hash;
    hash.Begin(fd);
    hash.Saw(block->data, TAIL, GAP, block.get());
    // Time for the thread to take the piece; either way the hash must come out right.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    hash.Changing(block->data + 100, 4, GAP + 100);
    std::memset(block->data + 100, 0xEE, 4);
    EXPECT_EQ(hash.Finish(), sum);
    close(fd);
}

// Blocks read ahead on a thread of their own, far more than the hash holds at once, so that the
// reading waits for room; the reader rewrites bytes in them as they arrive and reads some again
// itself. The hash is of the file as read.
TEST(FileHash, ReadAheadBeyondWhatTheHashHolds)
{
    test::TempDir dir;
    const std::string path = dir / "f";
    constexpr size_t BLOCK = 256 * 1024;
    constexpr size_t BLOCKS = 96;  // 24 MiB: six times what the hash holds
    std::vector<uint8_t> bytes(BLOCK * BLOCKS);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>((i * 2654435761u) >> 11);
    const std::string sum = WriteAndSum(path, bytes.data(), bytes.size());
    ASSERT_EQ(sum.size(), 64u);
    const int fd = open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    std::vector<BufferRef> blocks;
    for (size_t b = 0; b < BLOCKS; ++b) {
        blocks.emplace_back(av_buffer_alloc(BLOCK));
        ASSERT_TRUE(blocks.back());
        std::memcpy(blocks.back()->data, bytes.data() + b * BLOCK, BLOCK);
    }
    FileHash hash;
    hash.Begin(fd);
    std::atomic<size_t> seen = 0;
    std::thread ahead([&] {
        for (size_t b = 0; b < BLOCKS; ++b) {
            hash.Saw(blocks[b]->data, BLOCK, b * BLOCK, blocks[b].get());
            seen = b + 1;
        }
    });
    for (size_t b = 0; b < BLOCKS; ++b) {
        while (seen.load() <= b) std::this_thread::yield();
        uint8_t* data = blocks[b]->data;
        for (size_t at = 1000 + b; at + 4 <= BLOCK; at += 37011) {
            hash.Changing(data + at, 4, b * BLOCK + at);
            std::memset(data + at, 0xEE, 4);
        }
    }
    ahead.join();
    // Bytes read again by the reader, some of them changed: already taken, they change nothing.
    std::vector<uint8_t> again(bytes.begin(), bytes.begin() + 5000);
    again[10] ^= 0xFF;
    hash.Saw(again.data(), again.size(), 0);
    EXPECT_EQ(hash.Finish(), sum);
    close(fd);
}

// Finish reads what was never seen from the file, telling how far it got, and gives up (no hash)
// at a stop request.
TEST(FileHash, TheRestIsReadUnlessStopped)
{
    test::TempDir dir;
    const std::string path = dir / "f";
    std::vector<uint8_t> bytes(3 * 1024 * 1024 + 5);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 13);
    const std::string sum = WriteAndSum(path, bytes.data(), bytes.size());
    const int fd = open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    for (const bool stopped : {false, true}) {
        FileHash hash;
        hash.Begin(fd);
        hash.Saw(bytes.data(), 1000, 0);
        std::atomic<bool> stop = false;
        std::vector<uint64_t> reached;
        HashRest rest;
        rest.stop = &stop;
        rest.progress = [&](uint64_t at) {
            reached.push_back(at);
            if (stopped && reached.size() == 2) stop = true;
        };
        const std::string hex = hash.Finish(&rest);
        EXPECT_EQ(hex, stopped ? "" : sum) << stopped;
        ASSERT_FALSE(reached.empty());
        EXPECT_TRUE(std::is_sorted(reached.begin(), reached.end()));
        EXPECT_EQ(reached.back(), stopped ? 1000 + 2 * 256 * 1024 : bytes.size()) << stopped;
    }
    close(fd);
}

struct LineCase {
    const char* name;
    std::string file;
    std::string line;  // as sha256sum writes it
};

void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

class Sha256sumLines : public ::testing::TestWithParam<LineCase> {};

const std::string kHex = "05d07695f7b91b82311e241102f1a8eeebf64d498bc7ee28749106c3bdec4de7";

TEST_P(Sha256sumLines, WriteAndReadBack)
{
    const LineCase& c = GetParam();
    EXPECT_EQ(Sha256sumLine(kHex, c.file), c.line);
    std::string hex;
    std::string name;
    ASSERT_TRUE(ParseSha256sumLine(c.line, hex, name));
    EXPECT_EQ(hex, kHex);
    EXPECT_EQ(name, c.file);
}

INSTANTIATE_TEST_SUITE_P(Names, Sha256sumLines,
                         ::testing::Values(LineCase{"Plain", "cam 1.h264", kHex + "  cam 1.h264"},
                                           LineCase{"LineBreak", "a\nb.h264", "\\" + kHex + "  a\\nb.h264"},
                                           LineCase{"Backslash", "c\\d.mp4", "\\" + kHex + "  c\\\\d.mp4"},
                                           LineCase{"CarriageReturn", "e\rf", "\\" + kHex + "  e\\rf"},
                                           LineCase{"LeadingSpaces", "  x", kHex + "    x"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Sha256sumLine, RejectsWhatIsNotALine)
{
    std::string hex;
    std::string name;
    for (const std::string& line : {std::string(""), kHex, kHex + " one-space", kHex.substr(1) + "  short",
                                    "\\" + kHex + "  bad\\escape", "\\" + kHex + "  ends\\", "G" + kHex.substr(1) + "  x",
                                    kHex + "  "})
        EXPECT_FALSE(ParseSha256sumLine(line, hex, name)) << line;
}

}  // namespace
}  // namespace kestrel

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/buffer.h>
}

#include "recording/record_reader.h"
#include "tests/support/process.h"

namespace kestrel {
namespace {

// Reads a file of records the way the conversion does, with and without the thread that reads
// ahead: headers, payloads copied or taken in place, a seek back, a peek, and a last payload cut
// short by the end of the file. Both must give the file's bytes, and zeros past its end.
class ReadingModes : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        path = dir / "rec.h264";
        uint32_t seed = 12345;
        bytes.resize(5 * 1024 * 1024 + 777);
        for (uint8_t& b : bytes) {
            seed = seed * 1103515245u + 12345u;
            b = static_cast<uint8_t>(seed >> 16);
        }
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (GetParam()) reader.EnableReadAhead();
        ASSERT_FALSE(reader.Open(path.c_str()));
    }

    // One record: 32 header bytes, then a payload of length, in place when the reader can.
    void ExpectRecord(uint32_t length, bool inPlace)
    {
        const uint64_t at = reader.Position();
        AvHead head;
        ASSERT_EQ(reader.ReadHeader(head), AVHEAD_SIZE);
        ASSERT_EQ(std::memcmp(head.bytes, bytes.data() + at, AVHEAD_SIZE), 0) << at;
        std::vector<uint8_t> got(length);
        uint8_t* data = nullptr;
        AVBufferRef* ref = inPlace ? reader.TakePayload(length, &data, &hash) : nullptr;
        if (ref != nullptr) {
            ++taken;
            std::memcpy(got.data(), data, length);
            av_buffer_unref(&ref);
        } else {
            ASSERT_EQ(reader.ReadPayload(got.data(), length), length);
        }
        EXPECT_TRUE(std::equal(got.begin(), got.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at + AVHEAD_SIZE))) << at;
        EXPECT_EQ(reader.Position(), at + AVHEAD_SIZE + length);
    }

    test::TempDir dir;
    std::string path;
    std::vector<uint8_t> bytes;
    RecordReader reader;
    int taken = 0;  // payloads taken in place
    FileHash* hash = nullptr;
};

TEST_P(ReadingModes, GivesTheFileBytesInEveryWayOfReading)
{
    // Sound-sized, frame-sized, block-sized and larger payloads, copied and in place.
    const uint32_t lengths[] = {160, 0, 12000, 40000, 256 * 1024, 300000, 5, 1048576, 70000};
    for (int round = 0; round < 2; ++round) {
        for (uint32_t length : lengths) ExpectRecord(length, round == 1);
    }

    // A peek leaves the reading where it was; a seek back reads the same bytes again.
    const uint64_t here = reader.Position();
    uint8_t peek[64];
    ASSERT_EQ(reader.PeekAt(1000, peek, sizeof peek), sizeof peek);
    EXPECT_EQ(std::memcmp(peek, bytes.data() + 1000, sizeof peek), 0);
    EXPECT_EQ(reader.Position(), here);
    ExpectRecord(5000, true);
    ASSERT_TRUE(reader.SeekTo(here));
    ExpectRecord(5000, false);
    ASSERT_TRUE(reader.SeekTo(100));
    ExpectRecord(200000, true);
    // Only what is read ahead can be taken in place; there most of these are.
    if (GetParam()) EXPECT_GE(taken, 5);
    else EXPECT_EQ(taken, 0);

    // The last record runs past the end: what is missing reads as zero, and nothing comes after.
    const uint64_t tail = bytes.size() - 1000;
    ASSERT_TRUE(reader.SeekTo(tail));
    AvHead head;
    ASSERT_EQ(reader.ReadHeader(head), AVHEAD_SIZE);
    uint8_t* data = nullptr;
    EXPECT_EQ(reader.TakePayload(5000, &data, &hash), nullptr);
    std::vector<uint8_t> got(5000, 0xAA);
    EXPECT_EQ(reader.ReadPayload(got.data(), 5000), 1000u - AVHEAD_SIZE);
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + 968, bytes.end() - 968));
    EXPECT_TRUE(std::all_of(got.begin() + 968, got.end(), [](uint8_t b) { return b == 0; }));
    EXPECT_TRUE(reader.AtEnd());
    EXPECT_EQ(reader.ReadHeader(head), 0u);
}

INSTANTIATE_TEST_SUITE_P(Modes, ReadingModes, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "ReadAhead" : "Plain"; });

}  // namespace
}  // namespace kestrel

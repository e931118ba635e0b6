/*
 * Checks how the fields of a record header are decoded from its raw bytes, and what a reader hands
 * back when a file ends too soon. The header tests set single bytes or use the setters, then
 * compare the accessors with values worked out by hand. The reader tests write a small file, open
 * it and read header and payload in turn, checking both the count returned and the bytes
 * delivered.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "recording/avhead.h"
#include "recording/record_reader.h"

namespace kestrel {
namespace {

AvHead FromBytes(std::initializer_list<uint8_t> prefix)
{
    AvHead h;
    size_t i = 0;
    for (uint8_t b : prefix) h.bytes[i++] = b;
    return h;
}

TEST(AvHead, MagicIsLittleEndian)
{
    // Lowest byte first, these four make 0xA815AA55.
    EXPECT_EQ(FromBytes({0x55, 0xAA, 0x15, 0xA8}).magic(), AVHEAD_MAGIC);
    EXPECT_NE(FromBytes({0xAA, 0x55, 0x15, 0xA8}).magic(), AVHEAD_MAGIC);
    EXPECT_NE(FromBytes({0xA8, 0x15, 0xAA, 0x55}).magic(), AVHEAD_MAGIC);
}

TEST(AvHead, TypeIsSignedByte)
{
    AvHead h = FromBytes({0x55, 0xAA, 0x15, 0xA8, 0x10});
    EXPECT_EQ(h.type(), FRAME_H265_I);
    // 0x90 is 144 unsigned; as a signed byte it is 144 - 256 = -112.
    h.bytes[4] = 0x90;
    EXPECT_EQ(h.type(), -112);
}

TEST(AvHead, SixteenBitFieldsAreSignExtended)
{
    AvHead h;
    // Low byte first, 0x00 0x80 is 0x8000, which sign-extends to -32768; 0xFF 0xFF gives -1.
    h.bytes[28] = 0x00;
    h.bytes[29] = 0x80;
    h.bytes[30] = 0xFF;
    h.bytes[31] = 0xFF;
    EXPECT_EQ(h.adpcmPredictor(), -32768);
    EXPECT_EQ(h.frameRate(), -1);
    EXPECT_EQ(h.adpcmIndex(), -1);
    h.SetFrameRate(25);
    EXPECT_EQ(h.bytes[30], 25);
    EXPECT_EQ(h.bytes[31], 0);
}

TEST(AvHead, LengthLimitIsInclusive)
{
    // The last case has the magic's bytes in reverse order, so a sound length alone does not make
    // a header well formed.
    struct Case {
        uint32_t length;
        uint32_t magic;
        bool wellFormed;
    } cases[] = {
        {0, AVHEAD_MAGIC, true},
        {1, AVHEAD_MAGIC, true},
        {AVHEAD_MAX_LENGTH, AVHEAD_MAGIC, true},
        {AVHEAD_MAX_LENGTH + 1, AVHEAD_MAGIC, false},
        {0xFFFFFFFFu, AVHEAD_MAGIC, false},
        {100, 0x55AA15A8u, false},
    };
    for (const Case& c : cases) {
        AvHead h;
        h.SetMagic(c.magic);
        h.SetLength(c.length);
        EXPECT_EQ(h.length(), c.length);
        EXPECT_EQ(h.IsWellFormed(), c.wellFormed) << "length " << c.length << " magic " << c.magic;
    }
}

class RecordReaderTest : public ::testing::Test {
protected:
    std::string WriteFile(const std::vector<uint8_t>& bytes)
    {
        // The process id keeps test processes running at once apart; within one process each call
        // overwrites the same file.
        path = std::filesystem::temp_directory_path() / ("kestrel_reader_" + std::to_string(::getpid()) + ".bin");
        std::FILE* f = std::fopen(path.c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
        return path;
    }
    void TearDown() override { std::filesystem::remove(path); }
    std::string path;
};

TEST_F(RecordReaderTest, ShortHeaderAndPayloadReadAsZero)
{
    // A full header declaring 8 bytes, 3 payload bytes, then a 6-byte header fragment.
    AvHead h;
    h.SetMagic(AVHEAD_MAGIC);
    h.SetLength(8);
    std::vector<uint8_t> bytes(h.bytes, h.bytes + AVHEAD_SIZE);
    for (uint8_t b : {1, 2, 3}) bytes.push_back(b);
    RecordReader reader;
    // Open gives a value that tests false on success.
    ASSERT_FALSE(reader.Open(WriteFile(bytes).c_str()));
    AvHead got;
    ASSERT_EQ(reader.ReadHeader(got), AVHEAD_SIZE);
    std::vector<uint8_t> buf(16, 0xEE);
    // Eight bytes are asked for and three are left: the count tells what the file held, and the
    // other five are zeroed.
    EXPECT_EQ(reader.ReadPayload(buf.data(), got.length()), 3u);
    EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + 8), (std::vector<uint8_t>{1, 2, 3, 0, 0, 0, 0, 0}));
    EXPECT_EQ(reader.ReadHeader(got), 0u);
    EXPECT_TRUE(reader.AtEnd());

    ASSERT_TRUE(reader.Rewind());
    // Six bytes keep the whole magic, but the 8 set as length lies past the cut.
    bytes.resize(6);
    reader.Close();
    ASSERT_FALSE(reader.Open(WriteFile(bytes).c_str()));
    EXPECT_EQ(reader.ReadHeader(got), 6u);
    EXPECT_EQ(got.magic(), AVHEAD_MAGIC);
    EXPECT_EQ(got.length(), 0u);  // the missing bytes read as zero
}

TEST_F(RecordReaderTest, ZeroLengthPayloadDeliversNothing)
{
    RecordReader reader;
    ASSERT_FALSE(reader.Open(WriteFile({9, 9, 9}).c_str()));
    uint8_t buf[4] = {7, 7, 7, 7};
    EXPECT_EQ(reader.ReadPayload(buf, 0), 0u);
    EXPECT_EQ(buf[0], 7);
}

}  // namespace
}  // namespace kestrel

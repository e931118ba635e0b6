// A recording's SHA-256 taken from its bytes as they are read, whatever way they are read: read
// ahead or plainly, in small records and in payloads read straight into place, with a seek forward
// (a clip) or reading stopped early, past a malformed record and over trailing bytes. Each must be
// sha256sum's hash of the file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <random>
#include <ostream>
#include <string>
#include <vector>

#include "common/sha256.h"
#include "recording/record_source.h"
#include "tests/support/probe.h"
#include "tests/support/process.h"
#include "tests/support/recording_builder.h"

namespace kestrel {
namespace {

using test::RecordingBuilder;

std::vector<uint8_t> Noise(size_t n, unsigned seed)
{
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes(n);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
    return bytes;
}

// A key frame with parameter sets, then frames of many sizes (some larger than a read-ahead block,
// some read straight into their buffer) among sound records, then what a recorder leaves behind
// its last whole record.
std::vector<uint8_t> Recording(bool malformedInside)
{
    RecordingBuilder b;
    b.Add(FRAME_H264_I, test::StreamFrames().key);
    // Over 3 MB, so that a seek from the start passes over more than is read ahead.
    const size_t sizes[] = {900, 20000, 300000, 7, 70000, 1200, 600000, 40, 900000, 900000, 900000, 3000};
    unsigned seed = 1;
    for (const size_t size : sizes) {
        std::vector<uint8_t> frame = {0, 0, 0, 1, 0x41};
        const std::vector<uint8_t> body = Noise(size, seed++);
        frame.insert(frame.end(), body.begin(), body.end());
        b.Add(FRAME_H264_P, frame);
        b.Add(FRAME_G711A, std::vector<uint8_t>(160, 0xD5));
        if (malformedInside && size == 7) b.Raw(Noise(5000, 99));
    }
    b.Raw({0x31, 0x31, 0x48, 0x56, 1, 2, 3});
    return b.bytes();
}

struct HashCase {
    const char* name;
    bool readAhead;
    bool malformedInside;
    size_t recordsBeforeSeek;  // 0: no seek; else read that many records, then seek to the last ones
    size_t stopAfter;          // 0: read to the end; else stop after that many records
};

void PrintTo(const HashCase& c, std::ostream* os) { *os << c.name; }

class InputHash : public ::testing::TestWithParam<HashCase> {};

TEST_P(InputHash, IsSha256sumsHashOfTheFile)
{
    const HashCase& c = GetParam();
    test::TempDir dir;
    const std::string path = dir / "cam.h264";
    RecordingBuilder().Raw(Recording(c.malformedInside)).Write(path);

    RecordSource source({path}, RecordSourceOptions{.readAhead = c.readAhead, .hash = true});
    RecordingInfo info;
    ASSERT_FALSE(source.Open(info)) << "the recording is refused";
    size_t records = 0;
    std::vector<uint64_t> offsets;
    bool ended = false;
    while (!ended) {
        RecordEvent& e = source.Next();
        ended = e.kind == RecordEventKind::End;
        if (e.kind != RecordEventKind::Record) continue;
        offsets.push_back(e.offset);
        ++records;
        if (c.stopAfter > 0 && records == c.stopAfter) break;
        if (c.recordsBeforeSeek > 0 && records == c.recordsBeforeSeek) {
            // As a clip goes to its first key frame: the records passed over (megabytes of them,
            // more than is read ahead) are never read, only their headers are looked at.
            uint64_t at = e.offset + AVHEAD_SIZE + e.head.length();
            int64_t passed = 0;
            AvHead h;
            while (at < 3000000) {
                ASSERT_EQ(source.Reader().PeekAt(at, h.bytes, AVHEAD_SIZE), AVHEAD_SIZE);
                at += AVHEAD_SIZE + h.length();
                ++passed;
            }
            source.SeekTo(at, static_cast<int64_t>(records) + passed, 0);
            records += 1000;  // the records after the seek are counted apart
        }
    }
    if (!ended) source.FinishHash();
    EXPECT_EQ(source.InputHash(0), test::Sha256sum(path)) << "records read: " << records;
    EXPECT_GT(records % 1000, c.stopAfter > 0 ? c.stopAfter - 1 : 2u) << "too few records read for the case";
    if (c.recordsBeforeSeek > 0) {
        EXPECT_GT(records, 1000u) << "the seek was not made";
    }
}

INSTANTIATE_TEST_SUITE_P(Reads, InputHash,
                         ::testing::Values(HashCase{"ReadAhead", true, false, 0, 0}, HashCase{"Plain", false, false, 0, 0},
                                           HashCase{"ReadAheadSeekForward", true, false, 3, 0},
                                           HashCase{"PlainSeekForward", false, false, 3, 0},
                                           HashCase{"ReadAheadStoppedEarly", true, false, 0, 5},
                                           HashCase{"PlainStoppedEarly", false, false, 0, 2},
                                           HashCase{"ReadAheadMalformedInside", true, true, 0, 0},
                                           HashCase{"PlainMalformedInside", false, true, 0, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// A source that does not hash gives none, and reading it never reads past what it needs.
TEST(InputHashOff, GivesNoHash)
{
    test::TempDir dir;
    const std::string path = dir / "cam.h264";
    RecordingBuilder().Raw(Recording(false)).Write(path);
    RecordSource source({path}, RecordSourceOptions{.readAhead = true});
    RecordingInfo info;
    ASSERT_FALSE(source.Open(info));
    while (source.Next().kind != RecordEventKind::End) {
    }
    EXPECT_EQ(source.InputHash(0), "");
}

}  // namespace
}  // namespace kestrel

/*
 * Builds small recordings in a temporary folder and checks what a RecordSource reports when it
 * opens and walks them. RecordingBuilder lays out the records, the fixture writes them to a file,
 * and Walk calls Next up to the End event and turns each event into a line through Describe, so a
 * test compares a whole walk as a list of strings. Open comes first in each test. The last two
 * tests never walk: they check the Problem that Open returns, down to its errno value.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "recording/record_source.h"
#include "tests/support/process.h"
#include "tests/support/recording_builder.h"

namespace kestrel {
namespace {

using test::RecordingBuilder;

// The expected offsets leave 32 bytes for a record's header, so a 6-byte payload makes a record of
// 38 bytes and the 160 bytes of kAlaw one of 192.
const std::vector<uint8_t> kKey = {0, 0, 0, 1, 0x65, 0x88};
const std::vector<uint8_t> kP = {0, 0, 0, 1, 0x41, 0x9A};
const std::vector<uint8_t> kAlaw(160, 0xD5);

// An event as a line, so a sequence of them reads as what a reader of the recording meets.
std::string Describe(const RecordEvent& e)
{
    switch (e.kind) {
    case RecordEventKind::Record:
        return "record " + std::to_string(e.input) + ":" + std::to_string(e.number) + "@" + std::to_string(e.offset) +
               " type " + std::to_string(e.head.type()) + " video before " + std::to_string(e.videoBefore);
    case RecordEventKind::Malformed:
        return "malformed " + std::to_string(e.input) + ":" + std::to_string(e.number) + "@" + std::to_string(e.offset);
    case RecordEventKind::Damaged:
        return "damaged " + std::to_string(e.input) + "@" + std::to_string(e.offset) + "+" + std::to_string(e.length);
    case RecordEventKind::ReadError:
        return "read error " + std::to_string(e.input) + "@" + std::to_string(e.offset);
    case RecordEventKind::InputEnded:
        return "ended " + std::to_string(e.input);
    case RecordEventKind::End:
        return "end";
    }
    return "?";
}

// Gives up after 101 lines, so a source that never reports End fails the comparison instead of
// hanging the test.
std::vector<std::string> Walk(RecordSource& source)
{
    std::vector<std::string> lines;
    for (;;) {
        lines.push_back(Describe(source.Next()));
        if (lines.back() == "end" || lines.size() > 100) return lines;
    }
}

class RecordSourceTest : public ::testing::Test {
protected:
    std::string Write(const std::string& name, const RecordingBuilder& rec)
    {
        const std::string path = dir / name;
        rec.Write(path);
        return path;
    }
    test::TempDir dir;
};

// Three joined inputs: each is numbered and placed on its own, a malformed record (a bad magic, a
// length of 0 with records behind it) ends only its input, and the walk is the same with payloads
// read or passed over.
TEST_F(RecordSourceTest, JoinedInputsAreNumberedEachOnItsOwn)
{
    RecordingBuilder a;
    a.Add(FRAME_H264_I, kKey).Add(FRAME_G711A, kAlaw).Add(FRAME_H264_P, kP);
    RecordingBuilder bad;
    // The last argument spoils the magic of the third record only, at 38 + 38 = 76; the good
    // record behind it must not show up.
    bad.Add(FRAME_H264_I, kKey).Add(FRAME_H264_P, kP).Add(FRAME_H264_P, kP, 25, -1, 0xA915AA55).Add(FRAME_H264_P, kP);
    RecordingBuilder b;
    // The 12 is this input's frame rate; FrameRate must still return 25 for the joined set.
    b.Add(FRAME_H264_I, kKey, 12).Add(FRAME_H264_P, {}, 25, 0).Add(FRAME_H264_P, kP);
    const std::vector<std::string> inputs = {Write("a.h264", a), Write("bad.h264", bad), Write("b.h264", b)};
    // Numbers, offsets and the video count restart at each input. Audio does not count as video,
    // so the record at 230 (38 + 192) still has 1 before it. Only an input read to its end reports
    // ended; a malformed record takes the walk straight on to the next input.
    const std::vector<std::string> expected = {
        "record 0:1@0 type 0 video before 0",  "record 0:2@38 type 7 video before 1", "record 0:3@230 type 1 video before 1",
        "ended 0",                             "record 1:1@0 type 0 video before 0",  "record 1:2@38 type 1 video before 1",
        "malformed 1:3@76",                    "record 2:1@0 type 0 video before 0",  "malformed 2:2@38",
        "end",
    };
    for (const bool headersOnly : {false, true}) {
        RecordSource source(inputs, RecordSourceOptions{.headersOnly = headersOnly});
        RecordingInfo info;
        ASSERT_FALSE(source.Open(info));
        EXPECT_EQ(source.FrameRate(), 25);
        EXPECT_EQ(Walk(source), expected) << (headersOnly ? "headers only" : "payloads read");
    }
}

// Salvaging, what ends an input quietly becomes damage, and whole records start again behind it.
TEST_F(RecordSourceTest, SalvageResumesWhereWholeRecordsStartAgain)
{
    RecordingBuilder rec;
    rec.Add(FRAME_H264_I, kKey).Raw({1, 2, 3, 4, 5}).Add(FRAME_H264_P, kP).Add(FRAME_H264_P, {}, 25, 0).Add(FRAME_H264_P, kP);
    const std::string path = Write("r.h264", rec);
    RecordSource source({path}, RecordSourceOptions{.salvage = true, .readAhead = true});
    RecordingInfo info;
    ASSERT_FALSE(source.Open(info));
    // The 5 raw bytes are the damage from 38 to 43, the empty record's 32 bytes of header the
    // damage from 81 to 113. Each damaged stretch uses up a number, so the records are 1, 3 and 5,
    // but adds nothing to the video count.
    const std::vector<std::string> expected = {
        "record 0:1@0 type 0 video before 0", "damaged 0@38+5",   "record 0:3@43 type 1 video before 1",
        "damaged 0@81+32",                    "record 0:5@113 type 1 video before 2", "ended 0",
        "end",
    };
    EXPECT_EQ(Walk(source), expected);
}

TEST_F(RecordSourceTest, OpeningTellsARefusalFromAFailure)
{
    RecordingBuilder p;
    p.Add(FRAME_H264_P, kP);
    RecordingBuilder key;
    key.Add(FRAME_H264_I, kKey, 0);
    // Nothing opens this pipe for writing, so an open that waited for a writer would hang the
    // test.
    const std::string fifo = dir / "fifo.h264";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        std::string path;
        Problem::Kind kind;
        Message message;
        int error;
    } cases[] = {
        {Write("empty.h264", RecordingBuilder{}), Problem::Kind::Refused, Message::EmptyFile, 0},
        {Write("p.h264", p), Problem::Kind::Refused, Message::NoKeyFrameFirst, 0},
        {fifo, Problem::Kind::Refused, Message::NotRegularFile, 0},
        {dir / "missing.h264", Problem::Kind::Refused, Message::CannotOpen, ENOENT},
        {dir.path(), Problem::Kind::Refused, Message::Folder, 0},
    };
    for (const Case& c : cases) {
        RecordSource source({c.path}, RecordSourceOptions{});
        RecordingInfo info;
        const Problem problem = source.Open(info);
        EXPECT_EQ(problem.kind, c.kind) << c.path;
        EXPECT_EQ(problem.message, c.message) << c.path;
        EXPECT_EQ(problem.error, c.error) << c.path;
    }
    // A rate of 0 is unusable: the recording is timed at the common camera rate.
    RecordSource source({Write("key.h264", key)}, RecordSourceOptions{});
    RecordingInfo info;
    ASSERT_FALSE(source.Open(info));
    EXPECT_EQ(source.FrameRate(), DEFAULT_FRAME_RATE);
    EXPECT_TRUE(source.FrameRateWasUnusable());
}

TEST_F(RecordSourceTest, NoFileDescriptorLeftIsAFailureNotARefusal)
{
    RecordingBuilder key;
    key.Add(FRAME_H264_I, kKey);
    // Written before the limit drops, because creating the file needs a descriptor as well.
    const std::string path = Write("key.h264", key);
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
    // The lowest free descriptor is the next one open() gives; none past it may be had.
    const int next = dup(0);
    ASSERT_GE(next, 0);
    close(next);
    rlimit tight = old;
    // The soft limit is one above the highest descriptor allowed, and dup took the lowest free
    // one: with next at 3, a limit of 3 allows 0 to 2, all in use, and open fails with EMFILE.
    tight.rlim_cur = static_cast<rlim_t>(next);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    RecordSource source({path}, RecordSourceOptions{});
    RecordingInfo info;
    const Problem problem = source.Open(info);
    // The limit holds for the whole process, so it is put back before the checks, which may
    // themselves need a descriptor.
    setrlimit(RLIMIT_NOFILE, &old);
    EXPECT_EQ(problem.kind, Problem::Kind::Failed);
    EXPECT_EQ(problem.error, EMFILE);
}

}  // namespace
}  // namespace kestrel

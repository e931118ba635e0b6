// The ways a conversion ends before it writes a packet: result, outcome, status line, output file.
#include <gtest/gtest.h>

#include <filesystem>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "convert/converter.h"
#include "tests/support/capture_host.h"
#include "tests/support/process.h"
#include "tests/support/recording_builder.h"

namespace kestrel {
namespace {

using test::RecordingBuilder;

// An IDR slice without parameter sets: enough for the refusals, which come before any decoding.
const std::vector<uint8_t> kFrame = {0, 0, 0, 1, 0x65, 0x88, 0x84, 0x00};

struct RefusalCase {
    const char* name;
    RecordingBuilder recording;
    ConversionResult result;
};

class ConvertRefusal : public ::testing::Test {
protected:
    test::TempDir dir;
    test::CaptureHost host;
    Converter converter{host};
};

TEST_F(ConvertRefusal, FirstRecordDecidesWhetherARecordingIsAccepted)
{
    RefusalCase cases[] = {
        {"empty file", RecordingBuilder(), ConversionResult::Refused},
        {"wrong magic", RecordingBuilder().Add(FRAME_H264_I, kFrame, 25, -1, 0x55AA15A8u), ConversionResult::Refused},
        {"length over the limit", RecordingBuilder().Add(FRAME_H264_I, kFrame, 25, AVHEAD_MAX_LENGTH + 1), ConversionResult::Refused},
        {"length 0xFFFFFFFF", RecordingBuilder().Add(FRAME_H264_I, kFrame, 25, 0xFFFFFFFFll), ConversionResult::Refused},
        {"length 0", RecordingBuilder().Add(FRAME_H264_I, {}), ConversionResult::Refused},
        {"header only", RecordingBuilder().Add(FRAME_H264_I, {}, 25, 8), ConversionResult::Refused},
        {"one byte", RecordingBuilder().Raw({0x55}), ConversionResult::Refused},
        {"31 bytes with the magic", RecordingBuilder().Add(FRAME_H264_I, {}, 25, 8).Cut(1), ConversionResult::Refused},
        {"first record H.264 P", RecordingBuilder().Add(FRAME_H264_P, kFrame), ConversionResult::Refused},
        {"first record H.265 P", RecordingBuilder().Add(FRAME_H265_P, kFrame), ConversionResult::Refused},
        {"first record ADPCM", RecordingBuilder().Add(FRAME_ADPCM, kFrame), ConversionResult::Refused},
        {"first record A-law", RecordingBuilder().Add(FRAME_G711A, kFrame), ConversionResult::Refused},
        {"first record type 5", RecordingBuilder().Add(5, kFrame), ConversionResult::Refused},
        {"first record type 0x90", RecordingBuilder().Add(0x90, kFrame), ConversionResult::Refused},
    };
    for (RefusalCase& c : cases) {
        const std::string in = dir / "in.h264";
        const std::string out = dir / "in.mp4";
        c.recording.Write(in);
        host.outcomes.clear();
        EXPECT_EQ(converter.ConvertFile(in.c_str(), out.c_str()), 0) << c.name;
        ASSERT_EQ(host.outcomes.size(), 1u) << c.name;
        EXPECT_EQ(host.outcomes[0].result, c.result) << c.name;
        EXPECT_NE(host.outcomes[0].problem.message, Message::None) << c.name;
        EXPECT_FALSE(test::FileExists(out)) << c.name;
    }
    EXPECT_TRUE(host.statuses.empty());
}

TEST_F(ConvertRefusal, ShortOutputPathReturnsAtOnce)
{
    const std::string in = dir / "in.h264";
    RecordingBuilder().Add(FRAME_H264_I, kFrame).Write(in);
    EXPECT_EQ(converter.ConvertFile(in.c_str(), ".mp4"), -1);
    EXPECT_TRUE(host.traces.empty());  // the recording was not even read
    EXPECT_EQ(converter.ConvertFile((dir / "missing.h264").c_str(), "a.mp4"), 0);  // five bytes go on
    ASSERT_EQ(host.outcomes.size(), 2u);
    EXPECT_EQ(host.outcomes[0].problem.message, Message::OutputPathTooShort);
    EXPECT_EQ(host.outcomes[1].problem.message, Message::CannotOpen);
    EXPECT_EQ(host.outcomes[1].problem.error, ENOENT);
    EXPECT_TRUE(host.statuses.empty());
}

TEST_F(ConvertRefusal, MissingOrUnreadableInput)
{
    EXPECT_EQ(converter.ConvertFile((dir / "missing.h264").c_str(), (dir / "missing.mp4").c_str()), 0);
    EXPECT_EQ(converter.ConvertFile(dir.path().c_str(), (dir / "folder.mp4").c_str()), 0);
    ASSERT_EQ(host.outcomes.size(), 2u);
    EXPECT_EQ(host.outcomes[0].result, ConversionResult::Refused);
    EXPECT_EQ(host.outcomes[1].result, ConversionResult::Refused);
    EXPECT_FALSE(test::FileExists(dir / "missing.mp4"));
    EXPECT_FALSE(test::FileExists(dir / "folder.mp4"));
    EXPECT_TRUE(host.statuses.empty());
}

TEST_F(ConvertRefusal, OutputThatNamesTheRecordingIsNeverOpened)
{
    const std::string in = dir / "cam1.mp4";
    RecordingBuilder rec;
    rec.Add(FRAME_H264_I, test::StreamFrames().key);
    rec.Write(in);
    ASSERT_EQ(symlink(in.c_str(), (dir / "link.mp4").c_str()), 0);
    ASSERT_TRUE(std::filesystem::create_directory(dir / "sub"));
    for (const std::string& out : {in, dir / "link.mp4", dir.path() + "/./cam1.mp4", dir.path() + "/sub/../cam1.mp4"}) {
        host.outcomes.clear();
        EXPECT_EQ(converter.ConvertFile(in.c_str(), out.c_str()), 0);
        ASSERT_EQ(host.outcomes.size(), 1u);
        EXPECT_EQ(host.outcomes[0].result, ConversionResult::Refused) << out;
        EXPECT_EQ(test::ReadFile(in), std::string(rec.bytes().begin(), rec.bytes().end())) << out;
    }
}

TEST_F(ConvertRefusal, AnOutputThatHoldsARecordingIsNeverReplaced)
{
    const std::string in = dir / "cam1.h264";
    RecordingBuilder rec;
    rec.Add(FRAME_H264_I, test::StreamFrames().key);
    rec.Write(in);
    // Another recording under the MP4's name (renamed by hand, or a copy gone wrong).
    const std::string out = dir / "cam1.mp4";
    RecordingBuilder other;
    other.Add(FRAME_H264_I, test::StreamFrames().key).Add(FRAME_G711A, std::vector<uint8_t>(160, 0xD5));
    other.Write(out);
    EXPECT_EQ(converter.ConvertFile(in.c_str(), out.c_str()), 0);
    ASSERT_EQ(host.outcomes.size(), 1u);
    EXPECT_EQ(host.outcomes[0].result, ConversionResult::Refused);
    EXPECT_EQ(host.outcomes[0].problem.message, Message::OutputHoldsRecording);
    EXPECT_EQ(test::ReadFile(out), std::string(other.bytes().begin(), other.bytes().end()));
    // Nothing was begun beside it either.
    size_t entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
    EXPECT_EQ(entries, 2u);
}

TEST_F(ConvertRefusal, OutputFolderMissingFailsWithoutAFile)
{
    const std::string in = dir / "in.h264";
    RecordingBuilder().Add(FRAME_H264_I, test::StreamFrames().key).Write(in);
    const std::string out = dir / "no/such/folder/in.mp4";
    EXPECT_EQ(converter.ConvertFile(in.c_str(), out.c_str()), 0);
    ASSERT_EQ(host.outcomes.size(), 1u);
    EXPECT_EQ(host.outcomes[0].result, ConversionResult::Failed);
    EXPECT_TRUE(host.Traced("Could not open " + out));
    EXPECT_FALSE(test::FileExists(out));
    EXPECT_TRUE(host.statuses.empty());
}

}  // namespace
}  // namespace kestrel

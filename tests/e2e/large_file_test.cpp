// A recording larger than 4 GB, made as a sparse file: the frames after the 4 GB mark reach the MP4
// with their timestamps, and progress counts every byte.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstring>

#include "cli/problem_text.h"
#include "convert/converter.h"
#include "tests/e2e/e2e_util.h"
#include "tests/support/capture_host.h"
#include "tests/support/flat_json.h"

namespace kestrel::test {
namespace {

constexpr uint64_t kFourGiB = uint64_t{1} << 32;
// If the largest record length is ever lowered, this count has to grow, or the assertion on the
// mark fails.
constexpr int kHoleRecords = 4100;  // of the largest length: just past 4 GiB
// Records of this type must be passed over: the packet count and frame hashes expected below leave
// no room for them.
constexpr int kUnusedType = 5;

// The payload may be shorter than the length in the header. The hole records use this: they
// declare the largest length and carry no bytes.
struct Record {
    AvHead head;
    std::string payload;
};

// Walks the records from header to header by their declared lengths, without checking the magic. A
// last record that is cut short keeps the bytes it has, and fewer bytes than a header are ignored.
std::vector<Record> SplitRecords(const std::string& bytes)
{
    std::vector<Record> records;
    for (size_t at = 0; at + AVHEAD_SIZE <= bytes.size();) {
        Record r;
        std::memcpy(r.head.bytes, bytes.data() + at, AVHEAD_SIZE);
        at += AVHEAD_SIZE;
        r.payload = bytes.substr(at, r.head.length());
        at += r.head.length();
        records.push_back(std::move(r));
    }
    return records;
}

// A short write counts as a failure. A size of 0 succeeds without writing, which the hole records
// need.
bool WriteAt(int fd, const void* data, size_t size, uint64_t at)
{
    return pwrite(fd, data, size, static_cast<off_t>(at)) == static_cast<ssize_t>(size);
}

// True when a file with a 64 MiB hole takes next to no room, so the big one will not fill the disk.
bool SparseFilesWork(const std::string& dir)
{
    const std::string probe = dir + "/sparse.probe";
    int fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return false;
    const char byte = 1;
    // fsync makes the file system allocate its blocks first, since the count read below could
    // otherwise be too low.
    bool ok = WriteAt(fd, &byte, 1, 64ull << 20) && fsync(fd) == 0;
    struct stat st {};
    // st_blocks counts units of 512 bytes, whatever the block size of the file system.
    ok = ok && fstat(fd, &st) == 0 && static_cast<uint64_t>(st.st_blocks) * 512 < (4ull << 20);
    close(fd);
    unlink(probe.c_str());
    return ok;
}

class ProgressHost : public CaptureHost {
public:
    void OnProgress(uint64_t bytesRead, uint64_t totalBytes) override
    {
        // Repeating the same count is allowed; only a lower one is recorded.
        if (bytesRead < lastRead) backwards = true;
        lastRead = bytesRead;
        lastTotal = totalBytes;
        ++calls;
    }
    uint64_t lastRead = 0;
    uint64_t lastTotal = 0;
    int calls = 0;
    bool backwards = false;
};

TEST(LargeFile, FramesPastFourGigabytesAreConverted)
{
    TempDir dir;
    struct statvfs vfs {};
    if (statvfs(dir.path().c_str(), &vfs) != 0 || static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize < (256ull << 20))
        GTEST_SKIP() << "less than 256 MiB free";
    if (!SparseFilesWork(dir.path())) GTEST_SKIP() << "the file system does not keep holes";

    MakeRecording(dir / "small.h264", {"--fps", "25", DataFile(kH264)});
    const std::vector<Record> records = SplitRecords(ReadFile(dir / "small.h264"));
    ASSERT_EQ(records.size(), static_cast<size_t>(kStreamFrames));

    // The key frame, then headers whose payloads are holes, then the other frames past the mark.
    const std::string rec = dir / "big.h264";
    int fd = open(rec.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    uint64_t at = 0;
    // Moves on by the declared length, not by the bytes written. For a hole record only the header
    // is stored, and the next write lands beyond the gap, which reads as zeros.
    auto put = [&](const Record& r) {
        bool ok = WriteAt(fd, r.head.bytes, AVHEAD_SIZE, at) && WriteAt(fd, r.payload.data(), r.payload.size(), at + AVHEAD_SIZE);
        at += AVHEAD_SIZE + r.head.length();
        return ok;
    };
    bool written = put(records[0]);
    Record hole;
    hole.head.SetMagic(AVHEAD_MAGIC);
    hole.head.SetType(kUnusedType);
    hole.head.SetLength(AVHEAD_MAX_LENGTH);
    for (int i = 0; i < kHoleRecords && written; ++i) written = put(hole);
    const uint64_t mark = at;
    for (size_t i = 1; i < records.size() && written; ++i) written = put(records[i]);
    close(fd);
    if (!written) GTEST_SKIP() << "cannot write a file past 4 GiB here: " << std::strerror(errno);
    ASSERT_GT(mark, kFourGiB);
    // The file really ends here because the last record is a frame with its payload written; a
    // hole at the end would not have extended it.
    const uint64_t size = at;

    ProgressHost host;
    Converter converter(host);
    const std::string mp4 = dir / "big.mp4";
    EXPECT_EQ(converter.ConvertFile(rec.c_str(), mp4.c_str()), 0);
    ASSERT_EQ(host.outcomes.size(), 1u);
    EXPECT_EQ(host.outcomes[0].result, ConversionResult::Converted) << cli::ProblemText(host.outcomes[0].problem);
    // The first frame is shown twice, hence one packet more than there are frames.
    EXPECT_EQ(host.outcomes[0].videoPackets, kStreamFrames + 1);
    EXPECT_EQ(host.lastTotal, size);
    EXPECT_EQ(host.lastRead, size);
    EXPECT_FALSE(host.backwards);
    // A change of the whole percentage at most every 50 ms, the end always.
    EXPECT_GE(host.calls, 2);
    // One call for each whole percentage from 0 to 100 makes 101.
    EXPECT_LE(host.calls, 101);

    auto packets = ProbePackets(mp4, "v");
    ASSERT_EQ(packets.size(), static_cast<size_t>(kStreamFrames + 1));
    for (size_t i = 0; i < packets.size(); ++i) {
        // 0.04 s a frame is 40000 microseconds. The step from packet 1, before the holes, to
        // packet 2, past the mark, is no longer than the others.
        EXPECT_EQ(packets[i].pts, static_cast<int64_t>(i) * 40000) << i;
        // Packets 0 and 1 both carry record 0, packet 2 carries record 1, and so on.
        EXPECT_EQ(packets[i].size, static_cast<int64_t>(records[i == 0 ? 0 : i - 1].payload.size())) << i;
    }
    EXPECT_EQ(FrameHashes(mp4), ExpectedHashes(kH264));

    // The same recording again through the command-line program, whose JSON must agree with the
    // direct conversion.
    RunResult r = RunProgram({Convert(), "--json", "-o", dir / "cli", rec});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    ExpectValidJson(r.out);
    auto json = ParseFlatJson(r.out.substr(0, r.out.find('\n')));
    ASSERT_TRUE(json.has_value()) << r.out;
    EXPECT_EQ((*json)["outcome"], "converted");
    EXPECT_EQ((*json)["video_packets"], std::to_string(kStreamFrames + 1));
    EXPECT_NEAR(std::stod((*json)["media_duration"]), (kStreamFrames + 1) * 0.04, 1e-6);
}

}  // namespace
}  // namespace kestrel::test

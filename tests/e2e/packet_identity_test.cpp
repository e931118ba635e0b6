// Every packet of the MP4 files of a few fixed recordings, as ffprobe lists them, against checked-in
// references: work on the converter's speed must not change a single byte of what it writes.
// KESTREL_UPDATE_REFERENCES=1 rewrites the references instead (tests/data/references/README.md).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "tests/e2e/e2e_util.h"

namespace kestrel::test {
namespace {

struct IdentityCase {
    const char* name;                 // reference: tests/data/references/<name>.packets.txt
    const char* sample;               // a recording under samples/, or nullptr to make one with kestrel-mkrec
    std::vector<std::string> mkrec;   // kestrel-mkrec's options after -o when sample is nullptr
    int videoPackets;                 // frames of the recording plus the repeated first key frame
};

void PrintTo(const IdentityCase& c, std::ostream* os) { *os << c.name; }

const IdentityCase kCases[] = {
    {"cam1", "cam1.h264", {}, 126},
    {"cam2-h265-adpcm", "cam2-h265-adpcm.h264", {}, 101},
    // Both audio kinds in one accumulator, records larger than its free room, skipped junk records,
    // and a last video payload cut short so its tail must read as zeros.
    {"mixed-junk-cut",
     nullptr,
     {"--audio", "mixed", "--alaw-bytes", "333", "--adpcm-bytes", "700", "--junk-every", "7", "--cut", "100",
      "testsrc-h264-320x240.264"},
     49},
};

std::string ReferencePath(const IdentityCase& c)
{
    return SourceDir() + "/tests/data/references/" + c.name + ".packets.txt";
}

// Packets first, in file order, then one line per stream; data and extradata as MD5.
std::string ListPackets(const std::string& mp4)
{
    RunResult r = RunProgram({"ffprobe", "-v", "error", "-show_data_hash", "MD5", "-show_entries",
                              "packet=stream_index,pts,dts,duration,flags,size,data_hash"
                              ":stream=index,codec_name,time_base,extradata_hash",
                              "-of", "compact=p=0", mp4});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    return r.out;
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

int CountPrefix(const std::vector<std::string>& lines, const std::string& prefix)
{
    int n = 0;
    for (const std::string& l : lines) n += l.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
}

class PacketIdentity : public ::testing::TestWithParam<IdentityCase> {};

TEST_P(PacketIdentity, MatchesReferenceOnEveryRun)
{
    const IdentityCase& c = GetParam();
    TempDir dir;
    std::string input;
    if (c.sample != nullptr) {
        input = SourceDir() + "/samples/" + c.sample;
    } else {
        input = dir / (std::string(c.name) + ".h264");
        std::vector<std::string> args = c.mkrec;
        args.back() = DataFile(args.back());
        ASSERT_NO_FATAL_FAILURE(MakeRecording(input, args));
    }
    const std::string base = input.substr(input.rfind('/') + 1, input.size() - input.rfind('/') - 1 - 5);

    // Two conversions: libfaac and the muxer must give the same bytes each time.
    std::string mp4[2];
    for (int run = 0; run < 2; ++run) {
        const std::string out = dir / ("run" + std::to_string(run));
        RunResult r = RunProgram({Convert(), "-q", "-o", out, input});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        mp4[run] = out + "/" + base + ".mp4";
        ASSERT_TRUE(FileExists(mp4[run])) << mp4[run];
    }
    EXPECT_EQ(ReadFile(mp4[0]), ReadFile(mp4[1])) << "two conversions of " << c.name << " differ";

    const std::string listing = ListPackets(mp4[0]);
    const std::vector<std::string> actual = Lines(listing);
    // Ties the listing to the recording, so a reference made from a broken build shows up too.
    EXPECT_EQ(CountPrefix(actual, "stream_index=0|"), c.videoPackets);
    EXPECT_GT(CountPrefix(actual, "stream_index=1|"), 0);
    EXPECT_EQ(CountPrefix(actual, "index="), 2);

    if (std::getenv("KESTREL_UPDATE_REFERENCES") != nullptr) {
        std::ofstream(ReferencePath(c), std::ios::binary) << listing;
        std::printf("wrote %s (%zu lines)\n", ReferencePath(c).c_str(), actual.size());
        return;
    }
    ASSERT_TRUE(FileExists(ReferencePath(c))) << ReferencePath(c);
    const std::vector<std::string> expected = Lines(ReadFile(ReferencePath(c)));
    size_t i = 0;
    while (i < expected.size() && i < actual.size() && expected[i] == actual[i]) ++i;
    EXPECT_EQ(actual.size(), expected.size()) << c.name << ": listing length differs";
    if (i < expected.size() || i < actual.size())
        ADD_FAILURE() << c.name << ": first difference at line " << i + 1 << "\n  reference: "
                      << (i < expected.size() ? expected[i] : "(end)")
                      << "\n  now:       " << (i < actual.size() ? actual[i] : "(end)");
}

INSTANTIATE_TEST_SUITE_P(Recordings, PacketIdentity, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<IdentityCase>& info) {
                             std::string n = info.param.name;
                             for (char& ch : n)
                                 if (ch == '-') ch = '_';
                             return n;
                         });

}  // namespace
}  // namespace kestrel::test

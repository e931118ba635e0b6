// Recordings the fuzzer found trouble with, each converted through ConvertFile as the program would.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "convert/converter.h"
#include "tests/support/capture_host.h"
#include "tests/support/probe.h"
#include "tests/support/process.h"

namespace kestrel {
namespace {

struct FuzzFind {
    const char* file;  // under tests/data/fuzz/
    ConversionResult result;
    bool mp4;  // whether an MP4 file is left, which ffprobe must then read
};

TEST(FuzzFinds, ConvertOrRefuseWithoutHanging)
{
    const FuzzFind finds[] = {
        // The first H.265 key frame's sequence parameter set claims 0xFFFFFFFF reference pictures;
        // libavformat's hvcC writer looped over them for half a minute at the trailer.
        {"hevc-sps-rps-count.h264", ConversionResult::Refused, false},
        // Garbage in the scaling lists reads as codes of 32 zero bits; a reader that takes them
        // differently from libavformat's loses step with it and misses the corrupt count behind.
        {"hevc-sps-scaling-list-garbage.h264", ConversionResult::Refused, false},
    };
    for (const FuzzFind& f : finds) {
        test::TempDir dir;
        test::CaptureHost host;
        Converter converter(host);
        converter.Prepare(JobMode::Single, "in.h264", "out.mp4");
        const std::string out = dir / "out.mp4";
        EXPECT_EQ(converter.ConvertFile(test::DataFile(std::string("fuzz/") + f.file).c_str(), out.c_str()), 0) << f.file;
        ASSERT_EQ(host.outcomes.size(), 1u) << f.file;
        EXPECT_EQ(host.outcomes[0].result, f.result) << f.file;
        EXPECT_EQ(test::FileExists(out), f.mp4) << f.file;
        if (f.mp4 && test::FileExists(out)) {
            EXPECT_FALSE(test::ProbeStreams(out).empty()) << f.file;
        }
    }
}

}  // namespace
}  // namespace kestrel

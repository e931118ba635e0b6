// --info's text and JSON for damage a salvaging scan found: stretches of bad records and
// stretches that could not be read at all.
#include <gtest/gtest.h>

#include <cerrno>

#include "cli/info.h"
#include "tests/support/flat_json.h"

namespace kestrel::cli {
namespace {

// The two stretches differ in one respect that matters: only the second has a read error set, and
// that alone should bring out the unreadable details in both formats.
TEST(InfoReport, UnreadableStretchesAreListedWithTheirError)
{
    RecordingFacts f;
    f.path = "/stick/cam1.h264";
    f.size = 2000000;
    f.records = 100;
    f.salvage = true;
    DamagedStretch garbled;
    garbled.offset = 1000;
    garbled.length = 512;
    garbled.recordedSeconds = 0.4;
    DamagedStretch unreadable;
    unreadable.offset = 65536;
    unreadable.length = 70000;
    unreadable.recordedSeconds = 2;
    unreadable.readErrno = EIO;
    // The unreadable part lies inside its stretch: 65536 + 4096 = 69632 is its start and 135168
    // its end, while the stretch runs on to 135536. Total and unreadable lengths therefore differ,
    // and a report that mixed them up would fail.
    unreadable.unreadableOffset = 69632;
    unreadable.unreadableLength = 65536;
    f.damaged = {garbled, unreadable};

    const std::string text = InfoText(f);
    // The newlines at both ends of the pattern pin the whole line, so extra words about unreadable
    // bytes would fail here.
    EXPECT_NE(text.find("\n  damage:   512 bytes at byte 1000 (recorded time 0:00.400); --salvage goes on after it\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("\n  damage:   70000 bytes at byte 65536 (recorded time 0:02.000), 65536 of them unreadable: "
                        "Input/output error; --salvage goes on after it\n"),
              std::string::npos)
        << text;
    const std::string json = InfoJson(f);
    test::ExpectValidJson(json + "\n");
    // For the first stretch the unreadable keys are absent, not null or false, and matching the
    // array from bracket to bracket proves it.
    EXPECT_NE(json.find("\"damaged\":[{\"offset\":1000,\"length\":512,\"time\":0.4},{\"offset\":65536,\"length\":70000,"
                        "\"time\":2.0,\"unreadable\":true,\"read_error\":\"Input/output error\",\"unreadable_offset\":69632,"
                        "\"unreadable_length\":65536}]"),
              std::string::npos)
        << json;
}

TEST(InfoReport, WhatCouldNotBeLearntIsNullNeverAStandIn)
{
    RecordingFacts unreadable;
    unreadable.path = "/stick/gone.h264";
    unreadable.error = "cannot open: No such file or directory";
    // Copied for its path; the error is then cleared and the file marked opened and scanned, so
    // values that were null become known.
    RecordingFacts headerless = unreadable;  // read, but its header's rate is unusable and no parameter sets found
    headerless.error.clear();
    headerless.opened = headerless.scanned = true;
    headerless.size = 4096;
    // The unusable 0 is still reported as header_frame_rate, but frame_rate is null. The duration
    // comes from the timing rate instead: 50 records / 25 = 2.0 seconds.
    headerless.headerRate = 0;
    headerless.rateUnusable = true;
    headerless.videoRecords = 50;
    headerless.records = 50;
    struct Case {
        const RecordingFacts& facts;
        std::map<std::string, std::string> fields;
    } cases[] = {
        {unreadable,
         {{"converts", "false"}, {"size", "null"}, {"codec", "null"}, {"frame_rate", "null"}, {"header_frame_rate", "null"},
          {"timing_frame_rate", "null"}, {"records", "null"}, {"duration", "null"}, {"b_frames", "null"}, {"width", "null"},
          {"unknown_types", "null"}}},
        {headerless,
         {{"converts", "true"}, {"size", "4096"}, {"codec", "h264"}, {"profile", "null"}, {"width", "null"},
          {"frame_rate", "null"}, {"header_frame_rate", "0"}, {"timing_frame_rate", "25"}, {"duration", "2.0"},
          {"records", "50"}, {"stream_frame_rate", "null"}, {"b_frames", "null"}, {"unknown_types", "[]"}}},
    };
    for (const Case& c : cases) {
        const std::string line = InfoJson(c.facts);
        test::ExpectValidJson(line + "\n");
        auto parsed = test::ParseFlatJson(line);
        // ASSERT ends the test here, as the lines below dereference the result.
        ASSERT_TRUE(parsed.has_value()) << line;
        EXPECT_EQ((*parsed)["kind"], "info");
        EXPECT_EQ((*parsed)["version"], "1");
        for (const auto& [key, value] : c.fields) EXPECT_EQ((*parsed)[key], value) << key << " in " << line;
    }
}

}  // namespace
}  // namespace kestrel::cli

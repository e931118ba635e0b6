// --info's text and JSON for damage a salvaging scan found: stretches of bad records and
// stretches that could not be read at all.
#include <gtest/gtest.h>

#include <cerrno>

#include "cli/info.h"

namespace kestrel::cli {
namespace {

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
    unreadable.length = 65536;
    unreadable.recordedSeconds = 2;
    unreadable.readErrno = EIO;
    f.damaged = {garbled, unreadable};

    const std::string text = InfoText(f);
    EXPECT_NE(text.find("\n  damage:   512 bytes at byte 1000 (recorded time 0:00.400); --salvage goes on after it\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("\n  damage:   65536 bytes unreadable at byte 65536 (recorded time 0:02.000): Input/output error; "
                        "--salvage goes on after it\n"),
              std::string::npos)
        << text;
    const std::string json = InfoJson(f);
    EXPECT_NE(json.find("\"damaged\":[{\"offset\":1000,\"length\":512,\"time\":0.400},{\"offset\":65536,\"length\":65536,"
                        "\"time\":2.000,\"unreadable\":true,\"read_error\":\"Input/output error\"}]"),
              std::string::npos)
        << json;
}

}  // namespace
}  // namespace kestrel::cli

// kestrel-convert --info on recordings of each kind, checked against what each was made from:
// the elementary stream as ffprobe reads it, and the writer's index of every record.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/e2e/e2e_util.h"
#include "tests/support/flat_json.h"

namespace kestrel::test {
namespace {

// What the writer's index says up to the first record with a wrong magic.
struct Expected {
    // The sample counts come from record lengths and stay apart from the record counts, because
    // the durations in the report are checked against samples and the record totals against
    // records.
    int64_t records = 0, video = 0, keys = 0, alaw = 0, alawSamples = 0, adpcm = 0, adpcmSamples = 0, unknown = 0;
    // Counted in data lines of the index, so comment lines and blank lines do not shift it.
    int64_t malformed = 0;  // its number from 1, 0 for none
    std::string malformedOffset;
    int64_t videoBeforeMalformed = 0;
};

// Reads the index line by line and sorts records by type number into the counters. The damaged
// record itself still counts in records, but in none of the per-type counters, and nothing after
// it is read. With a wrong magic on the ninth record, records is 9 while the type counters add up
// to 8.
Expected FromIndex(const std::string& index)
{
    Expected e;
    std::istringstream in(ReadFile(index));
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        // Fields are split on whitespace and must be read in this order. The offset stays a string
        // so that it can be compared with the report exactly as the index spells it. A line with
        // too few fields leaves magic empty and so counts as malformed.
        std::istringstream f(line);
        std::string record, offset, magic;
        int type = 0;
        int64_t length = 0, written = 0, f28 = 0, f30 = 0;
        f >> record >> offset >> type >> length >> written >> f28 >> f30 >> magic;
        ++e.records;
        // A comparison of text, not of numbers: the same value in lower-case hex digits would not
        // match.
        if (magic != "0xA815AA55") {
            e.malformed = e.records;
            e.malformedOffset = offset;
            e.videoBeforeMalformed = e.video;
            break;
        }
        if (type == 0 || type == 1 || type == 16 || type == 17) {
            ++e.video;
            // The comparison yields 0 or 1, so types 0 and 16 add a key frame while 1 and 17 count
            // as video only.
            e.keys += type == 0 || type == 16;
        } else if (type == 7) {
            ++e.alaw;
            // One byte holds one A-law sample.
            e.alawSamples += length;
        } else if (type == 6) {
            ++e.adpcm;
            // One byte holds two 4-bit samples: a length of 400 gives 800 samples, or 0.1 s at
            // 8000 samples a second.
            e.adpcmSamples += 2 * length;
        } else {
            ++e.unknown;
        }
    }
    return e;
}

// Whether ffprobe finds B pictures in the stream.
bool StreamHasBFrames(const std::string& stream)
{
    // With p=0 the csv lines carry no section name, just the picture type of each frame, so one B
    // anywhere in the output is enough. Empty output reads as no B pictures.
    RunResult r = RunProgram({"ffprobe", "-v", "error", "-show_entries", "frame=pict_type", "-of", "csv=p=0", stream});
    return r.out.find('B') != std::string::npos;
}

// Each case makes a recording together with its index, runs --info --json on it, and compares the
// report with the counts from the index and, where there is a video stream, with what ffprobe says
// of the source.
TEST(CliInfo, DescribesRecordingsOfEveryKindAsTheyWereMade)
{
    struct Case {
        const char* name;
        const char* stream;  // "" for a recording with sound only
        std::vector<std::string> args;
        const char* level;
        int fps;             // the rate the MP4 is timed at
        const char* refused;  // a part of the reason, "" when it converts
        const char* frameRate = "";  // frame_rate where it is not fps: null for an unusable header
    } cases[] = {
        {"h264-alaw", kH264, {"--audio", "alaw"}, "1.3", 25, ""},
        {"h265-adpcm", kH265, {"--audio", "adpcm", "--fps", "30"}, "2", 30, ""},
        {"h264-bframes-mixed", "testsrc-h264-320x240-bframes.264", {"--audio", "mixed"}, "1.3", 25, ""},
        {"h265-bframes-junk", "testsrc-h265-320x240-bframes.265", {"--junk-every", "4:9"}, "2", 25, ""},
        {"h264-720p-no-rate", "testsrc-h264-1280x720.264", {"--fps", "0", "--junk-every", "2:42"}, "3.1", 25, "", "null"},
        {"h264-high-damaged", "testsrc-h264-320x240-scaling-lists.264", {"--audio", "alaw", "--bad-magic", "9"}, "1.3", 25, ""},
        {"h264-no-parameter-sets", kH264, {"--strip-parameter-sets"}, "1.3", 25, "first key frame cannot be decoded"},
        {"sound-only", "", {"--audio", "adpcm", "--audio-seconds", "1"}, "", 25, "does not begin with a video key frame", "null"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        const std::string rec = dir / (std::string(c.name) + ".h264");
        std::vector<std::string> args = c.args;
        // The input stream is added after all options, and left out altogether for the sound-only
        // case.
        args.insert(args.end(), {"--index", rec + ".index"});
        if (*c.stream != '\0') args.push_back(DataFile(c.stream));
        MakeRecording(rec, args);
        const Expected e = FromIndex(rec + ".index");

        RunResult r = RunProgram({Convert(), "--info", "--json", rec});
        // A recording that would be refused gives exit status 1, yet its report must still be
        // printed in full: the checks below run for those cases too.
        EXPECT_EQ(r.exitCode, *c.refused == '\0' ? 0 : 1) << c.name << r.err;
        ExpectValidJson(r.out);
        auto o = ParseFlatJson(r.out.substr(0, r.out.find('\n')));
        ASSERT_TRUE(o.has_value()) << r.out;
        auto& j = *o;
        EXPECT_EQ(j["kind"], "info");
        EXPECT_EQ(j["input"], rec);
        EXPECT_EQ(j["records"], std::to_string(e.records)) << c.name;
        EXPECT_EQ(j["video_records"], std::to_string(e.video)) << c.name;
        EXPECT_EQ(j["key_frames"], std::to_string(e.keys)) << c.name;
        EXPECT_EQ(j["alaw_records"], std::to_string(e.alaw)) << c.name;
        EXPECT_EQ(j["adpcm_records"], std::to_string(e.adpcm)) << c.name;
        // The division by 8000.0 keeps fractions of a second; dividing by an integer would
        // truncate them.
        EXPECT_NEAR(std::stod(j["alaw_duration"]), e.alawSamples / 8000.0, 1e-4) << c.name;
        EXPECT_NEAR(std::stod(j["adpcm_duration"]), e.adpcmSamples / 8000.0, 1e-4) << c.name;
        EXPECT_EQ(j["unknown_records"], std::to_string(e.unknown)) << c.name;
        // Never a stand-in: an unusable header rate is null, the MP4's timing rate says 25.
        EXPECT_EQ(j["frame_rate"], *c.frameRate != '\0' ? c.frameRate : std::to_string(c.fps)) << c.name;
        EXPECT_EQ(j["timing_frame_rate"], std::to_string(c.fps)) << c.name;
        EXPECT_EQ(j["converts"], *c.refused == '\0' ? "true" : "false") << c.name;
        // Time comes from the number of video records alone: 12 frames at 25 fps are 0.48 s, and
        // the sound-only case expects 0.
        EXPECT_NEAR(std::stod(j["duration"]), static_cast<double>(e.video) / c.fps, 1e-3) << c.name;
        // The reason is matched in part only, so its wording may grow around the expected words.
        if (*c.refused != '\0') EXPECT_NE(j["refused"].find(c.refused), std::string::npos) << c.name << j["refused"];
        else EXPECT_EQ(j["refused"], "") << c.name;
        if (e.malformed > 0) {
            EXPECT_EQ(j["malformed_record"], std::to_string(e.malformed)) << c.name;
            EXPECT_EQ(j["malformed_offset"], e.malformedOffset) << c.name;
            // The damage is placed at the end of the video before it: 5 video records at 25 fps
            // put it at 0.2 s.
            EXPECT_NEAR(std::stod(j["malformed_time"]), static_cast<double>(e.videoBeforeMalformed) / c.fps, 1e-3);
        } else {
            // Looked up with count, since the key must be absent rather than empty, and indexing a
            // map would add it.
            EXPECT_EQ(j.count("malformed_record"), 0u) << c.name;
        }
        // Without video there is no source file to probe, so the picture fields must be null and
        // the remaining checks are skipped.
        if (*c.stream == '\0') {
            EXPECT_EQ(j["codec"], "null") << c.name;
            EXPECT_EQ(j["width"], "null") << c.name;
            continue;
        }
        // The picture as ffprobe reads the stream the recording was made from.
        auto probed = ProbeStreams(DataFile(c.stream));
        ASSERT_EQ(probed.size(), 1u);
        EXPECT_EQ(j["codec"], probed[0]["codec_name"]) << c.name;
        EXPECT_EQ(j["profile"], probed[0]["profile"]) << c.name;
        EXPECT_EQ(j["width"], probed[0]["width"]) << c.name;
        EXPECT_EQ(j["height"], probed[0]["height"]) << c.name;
        EXPECT_EQ(j["level"], c.level) << c.name;
        EXPECT_EQ(j["b_frames"], StreamHasBFrames(DataFile(c.stream)) ? "true" : "false") << c.name;
    }
}

TEST(CliInfo, TextReportWritesNothing)
{
    TempDir dir;
    const std::string rec = dir / "cam.h264";
    MakeRecording(rec, {"--audio", "alaw", DataFile("testsrc-h264-320x240-bframes.264")});
    RunResult r = RunProgram({Convert(), "--info", rec});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // The size is rounded to the nearest 1000 bytes, halves upward: 41500 gives 42 kB. The 36
    // records are the 12 frames and 24 sound records listed further down, and both last 0.48 s.
    const std::string expected = rec + ": " + std::to_string((std::filesystem::file_size(rec) + 500) / 1000) + " kB, 36 records\n" +
                                 "  video:    H.264 Main, level 1.3, 320x240, 25 fps, stream timing 25 fps\n"
                                 "  frames:   12 (1 key frame), 0:00.480, B-frames (decode order differs from display order)\n"
                                 "  sound:    G.711 A-law 0:00.480 (24 records)\n"
                                 "  converts: yes\n";
    EXPECT_EQ(r.out, expected);
    // Neither a finished MP4 nor a leftover partial file may appear, as --info only reports.
    EXPECT_FALSE(FileExists(dir / "cam.mp4"));
    EXPECT_TRUE(PartFiles(dir.path()).empty());
}

// The gap must be described alike by the text report, the JSON report and the actual conversion,
// so a change to how gaps are found has to reach all three.
TEST(CliInfo, SoundMissingIsNamedWhereItWouldBeFilled)
{
    TempDir dir;
    const std::string rec = dir / "cam.h264";
    // Frames 10 to 19 keep their sound records out: 0.4 s, more than batching ever holds back.
    MakeRecording(rec, {"--audio", "alaw", "--drop-audio", "0.4:0.8", DataFile(kH264)});
    RunResult r = RunProgram({Convert(), "--info", rec});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("\n  sound missing: 0.40 s at 0:00.400\n"), std::string::npos) << r.out;
    r = RunProgram({Convert(), "--info", "--json", rec});
    auto json = ParseJsonLines(r.out);
    ASSERT_EQ(json.size(), 1u);
    EXPECT_EQ(json[0]["sound_fills"], "1");
    EXPECT_EQ(json[0]["sound_fill_duration"], "0.4");
    // The array is compared as raw text, so the order of its keys and the number format matter as
    // well as the values.
    EXPECT_EQ(json[0]["sound_missing"], R"([{"duration":0.4,"time":0.4}])");
    // The conversion fills the same.
    r = RunProgram({Convert(), "--json", "-o", dir / "cam.mp4", rec});
    json = ParseJsonLines(r.out);
    ASSERT_EQ(json.size(), 1u);
    EXPECT_EQ(json[0]["sound_fills"], "1");
    EXPECT_EQ(json[0]["sound_fill_duration"], "0.4");
    EXPECT_EQ(json[0]["sound_missing"], R"([{"duration":0.4,"time":0.4}])");

    // Sound that is all there fills nothing.
    MakeRecording(rec, {"--audio", "alaw", DataFile(kH264)});
    // The recording was written again under the same path, this time with no sound dropped, so the
    // earlier gap must be gone from the report.
    r = RunProgram({Convert(), "--info", "--json", rec});
    json = ParseJsonLines(r.out);
    ASSERT_EQ(json.size(), 1u);
    EXPECT_EQ(json[0]["sound_fills"], "0");
}

}  // namespace
}  // namespace kestrel::test

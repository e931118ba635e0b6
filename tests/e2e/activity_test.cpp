// kestrel-convert --info's activity on recordings of a still scene where a box moves only in known
// intervals, encoded by libx264 and libx265 at constant and variable bit rates: the busy stretches
// are those intervals, the printed command cuts each, and the payloads are not read to find them.
#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <sstream>

#include "tests/e2e/e2e_util.h"
#include "tests/support/flat_json.h"

namespace kestrel::test {
namespace {

// The box moves during [20, 30) and [70, 75) of the 100 seconds and stands still elsewhere.
constexpr const char* kMovingX =
    "if(lt(t,20),0,if(lt(t,30),(t-20)*25,if(lt(t,70),250,if(lt(t,75),250-(t-70)*40,50))))";
const std::vector<std::pair<double, double>> kMoving = {{20, 30}, {70, 75}};

// 100 seconds of 320x240 at 10 fps: colour bars (with noise when asked) and a 32-pixel box.
void Encode(const std::string& out, const std::string& noise, const std::vector<std::string>& codec, bool still)
{
    const std::string x = still ? "0" : kMovingX;
    const std::string graph =
        "[0]" + (noise.empty() ? std::string("null") : noise) + "[bg];[bg][1]overlay=x='" + x + "':y=100,format=yuv420p";
    std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                     "smptebars=s=320x240:r=10:d=100", "-f", "lavfi", "-i", "color=c=red:s=32x32:r=10:d=100",
                                     "-filter_complex", graph};
    argv.insert(argv.end(), codec.begin(), codec.end());
    argv.push_back(out);
    RunResult r = RunProgram(argv);
    ASSERT_EQ(r.exitCode, 0) << r.err;
}

// "M:SS", "H:MM:SS" with an optional fraction, as the printed commands give times.
bool ParseClockForTest(const std::string& text, double& seconds)
{
    seconds = 0;
    std::istringstream in(text);
    for (std::string field; std::getline(in, field, ':');) {
        if (field.empty() || field.find_first_not_of("0123456789.") != std::string::npos) return false;
        seconds = seconds * 60 + std::stod(field);
    }
    return true;
}

struct Stretch {
    double start, end, from, to;
};

std::vector<Stretch> BusyOf(const std::string& json)
{
    std::vector<Stretch> found;
    const std::regex item(R"(\{"start":([0-9.]+),"end":([0-9.]+),"from":([0-9.]+),"to":([0-9.]+)\})");
    const size_t at = json.find("\"busy\":[");
    if (at == std::string::npos) return found;
    const std::string list = json.substr(at, json.find(']', at) - at);
    for (std::sregex_iterator it(list.begin(), list.end(), item), end; it != end; ++it)
        found.push_back({std::stod((*it)[1]), std::stod((*it)[2]), std::stod((*it)[3]), std::stod((*it)[4])});
    return found;
}

const std::vector<std::string> kX264Crf = {"-c:v", "libx264", "-preset", "ultrafast", "-g", "10", "-bf", "0", "-f", "h264"};
const std::vector<std::string> kX264Cbr = {"-c:v", "libx264", "-preset", "ultrafast", "-g", "20", "-bf", "0", "-b:v", "100k",
                                           "-maxrate", "100k", "-bufsize", "100k", "-f", "h264"};
const std::vector<std::string> kX265Crf = {"-c:v", "libx265", "-preset", "ultrafast", "-x265-params",
                                           "log-level=error:keyint=20:bframes=0:repeat-headers=1", "-f", "hevc"};
const std::vector<std::string> kX265Cbr = {
    "-c:v", "libx265", "-preset", "ultrafast", "-b:v", "200k", "-x265-params",
    "log-level=error:keyint=20:min-keyint=20:scenecut=0:bframes=0:repeat-headers=1:vbv-maxrate=200:vbv-bufsize=200", "-f", "hevc"};

TEST(Activity, BusyStretchesAreTheIntervalsOfMovementAndNothingElse)
{
    const struct {
        const char* name;
        std::vector<std::string> codec;
        const char* noise;
        bool still;
    } cases[] = {
        {"x264-crf", kX264Crf, "", false},
        {"x264-cbr", kX264Cbr, "", false},
        {"x264-crf-noisy", kX264Crf, "noise=alls=2:allf=t", false},
        {"x265-crf", kX265Crf, "", false},
        {"x265-cbr", kX265Cbr, "", false},
        {"x264-crf-still", kX264Crf, "noise=alls=2:allf=t", true},
        {"x265-cbr-still", kX265Cbr, "", true},
    };
    TempDir dir;
    for (const auto& c : cases) {
        const std::string stream = dir / (std::string(c.name) + ".es");
        const std::string rec = dir / (std::string(c.name) + ".h264");
        Encode(stream, c.noise, c.codec, c.still);
        MakeRecording(rec, {"--fps", "10", "--audio", "alaw", "--codec", c.codec[1] == "libx264" ? "h264" : "h265", stream});
        RunResult r = RunProgram({Convert(), "--info", "--json", rec});
        ASSERT_EQ(r.exitCode, 0) << c.name << r.err;
        ExpectValidJson(r.out);
        const std::vector<Stretch> busy = BusyOf(r.out);
        if (c.still) {
            EXPECT_NE(r.out.find("\"busy\":[]"), std::string::npos) << c.name << ": " << r.out.substr(r.out.find("\"busy\""));
            continue;
        }
        ASSERT_EQ(busy.size(), kMoving.size()) << c.name << ": " << r.out.substr(r.out.find("\"busy\""));
        for (size_t i = 0; i < busy.size(); ++i) {
            EXPECT_NEAR(busy[i].start, kMoving[i].first, 1.0) << c.name << " stretch " << i;
            EXPECT_NEAR(busy[i].end, kMoving[i].second, 1.0) << c.name << " stretch " << i;
            // The cut: a few seconds around it, from a key frame (every one or two seconds here).
            EXPECT_LE(busy[i].from, busy[i].start - 4) << c.name;
            EXPECT_GE(busy[i].from, busy[i].start - 8) << c.name;
            EXPECT_GE(busy[i].to, busy[i].end + 4) << c.name;
            EXPECT_LE(busy[i].to, busy[i].end + 6) << c.name;
        }
    }
}

// The text report: a timeline as wide as the report, time marks, the stretches, and the command
// that cuts each, which cuts a clip of the stretch with its margins when it is run.
TEST(Activity, TextReportDrawsTheTimelineAndPrintsCommandsThatCut)
{
    TempDir dir;
    const std::string stream = dir / "cam.es";
    const std::string rec = dir / "cam1.h264";
    Encode(stream, "", kX264Crf, false);
    MakeRecording(rec, {"--fps", "10", "--codec", "h264", stream});
    RunResult r = RunProgram({Convert(), "--info", rec});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::istringstream in(r.out);
    std::vector<std::string> commands;
    bool timeline = false, list = false;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("  timeline: ", 0) == 0) {
            timeline = true;
            const std::string graph = line.substr(12);
            // Not a terminal: 80 columns, less the label and one column at the end.
            EXPECT_EQ(graph.size(), 67u * 3) << line;
            const std::string blocks = "▁▂▃▄▅▆▇█";
            for (size_t i = 0; i + 3 <= graph.size(); i += 3)
                EXPECT_NE(blocks.find(graph.substr(i, 3)), std::string::npos) << line;
            // The quiet start is low, the movement at 20-30 s (columns 13 to 20) high.
            EXPECT_EQ(graph.substr(5 * 3, 3), "▁") << line;
            EXPECT_TRUE(graph.substr(16 * 3, 3) == "█" || graph.substr(16 * 3, 3) == "▇" || graph.substr(16 * 3, 3) == "▆") << line;
        }
        if (line.rfind("  activity: ", 0) == 0) {
            list = true;
            EXPECT_TRUE(std::regex_match(line, std::regex(R"(  activity: 0:00:(19|20|21)-0:00:(29|30|31), 0:01:(09|10|11)-0:01:(14|15|16))")))
                << line;
        }
        const size_t at = line.find("kestrel-convert --from ");
        if (at != std::string::npos) commands.push_back(line.substr(at));
    }
    EXPECT_TRUE(timeline) << r.out;
    EXPECT_TRUE(list) << r.out;
    ASSERT_EQ(commands.size(), 2u) << r.out;
    std::smatch m;
    ASSERT_TRUE(std::regex_match(commands[0], m, std::regex(R"(kestrel-convert --from ([0-9:.]+) --to ([0-9:.]+) (.+))"))) << commands[0];
    EXPECT_EQ(m[3], rec);
    double from = 0, to = 0;
    ASSERT_TRUE(ParseClockForTest(m[1], from) && ParseClockForTest(m[2], to)) << commands[0];
    RunResult cut = RunProgram({Convert(), "-q", "--from", m[1], "--to", m[2], "-o", dir / "clip.mp4", rec});
    ASSERT_EQ(cut.exitCode, 0) << cut.err;
    // The clip holds the whole stretch: from the key frame named to the end given.
    const auto probed = ProbeStreams(dir / "clip.mp4");
    ASSERT_EQ(probed.size(), 1u);
    EXPECT_NEAR(std::stod(probed[0].at("duration")), to - from, 0.2) << commands[0];
    EXPECT_LE(from, 20 - 4);
    EXPECT_GE(to, 30 + 4);
}

// The payloads are passed over: bytes that cannot be read in the middle of large frames stop a
// conversion, but not the description, which reads headers and the front of each video payload.
TEST(Activity, InfoDoesNotReadThePayloadsItFindsActivityWithout)
{
    TempDir dir;
    const std::string rec = dir / "cam.h264";
    const std::string stream = dir / "fine.264";
    // Frames of tens of kilobytes: a detailed picture at a fine quantiser.
    ASSERT_EQ(RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=640x480:r=10:d=3", "-c:v",
                          "libx264", "-qp", "4", "-g", "10", "-bf", "0", "-pix_fmt", "yuv420p", "-f", "h264", stream})
                  .exitCode,
              0);
    MakeRecording(rec, {"--fps", "10", "--index", rec + ".index", stream});
    // The largest record after the first: unreadable from 8 KiB into its payload, for 4 KiB.
    std::istringstream in(ReadFile(rec + ".index"));
    uint64_t offset = 0, length = 0;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream f(line);
        uint64_t record = 0, at = 0, declared = 0;
        int type = 0;
        f >> record >> at >> type >> declared;
        if (record > 0 && declared > length) offset = at, length = declared;
    }
    ASSERT_GT(length, 16384u) << "no frame large enough";
    const uint64_t bad = (offset + 32 + 8192 + 4095) / 4096 * 4096;
    const std::vector<std::string> fault = {"env", std::string("LD_PRELOAD=") + KESTREL_READ_FAULT, "KESTREL_FAULT_FILE=" + rec,
                                            "KESTREL_FAULT_FROM=" + std::to_string(bad), "KESTREL_FAULT_LENGTH=4096",
                                            PreloadSanitizerOption()};
    std::vector<std::string> info = fault;
    info.insert(info.end(), {Convert(), "--info", rec});
    RunResult described = RunProgram(info);
    EXPECT_EQ(described.exitCode, 0) << described.out << described.err;
    EXPECT_NE(described.out.find("converts: yes"), std::string::npos) << described.out;
    std::vector<std::string> convert = fault;
    convert.insert(convert.end(), {Convert(), "-q", "-o", dir / "out", rec});
    EXPECT_EQ(RunProgram(convert).exitCode, 1) << "the conversion read past the unreadable bytes";
}

}  // namespace
}  // namespace kestrel::test

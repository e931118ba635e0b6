// kestrel-thumbnail --sheet: a grid of the size asked, each cell ffmpeg's own decode of the key
// frame at its time, scaled as the thumbnail is; --busy takes them from the moving stretches;
// damaged recordings and sizes out of bounds end with a status, never a crash.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "tests/e2e/e2e_util.h"

namespace kestrel::test {
namespace {

namespace fs = std::filesystem;

std::string Thumbnailer() { return ProgramDir() + "/kestrel-thumbnail"; }

struct Image {
    int width = 0, height = 0;
    std::string rgb;
};

Image ReadPng(const std::string& file)
{
    Image image;
    const auto streams = ProbeStreams(file);
    if (streams.size() != 1 || streams[0].at("codec_name") != "png") return image;
    image.width = std::stoi(streams[0].at("width"));
    image.height = std::stoi(streams[0].at("height"));
    image.rgb = RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-i", file, "-f", "rawvideo", "-pix_fmt", "rgb24", "-"}).out;
    return image;
}

std::string Crop(const Image& image, int x, int y, int width, int height)
{
    std::string out;
    for (int row = y; row < y + height; ++row)
        out += image.rgb.substr((static_cast<size_t>(row) * image.width + x) * 3, static_cast<size_t>(width) * 3);
    return out;
}

// ffmpeg's decode of every key frame of the stream, scaled to width x height as the thumbnail is.
std::vector<std::string> FfmpegKeyFrames(const std::string& stream, int width, int height)
{
    const std::string filter = "select='eq(pict_type\\,I)',scale=" + std::to_string(width) + ":" + std::to_string(height) +
                               ":flags=bicubic";
    const std::string raw = RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-i", stream, "-vf", filter, "-fps_mode",
                                        "passthrough", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"})
                                .out;
    std::vector<std::string> frames;
    const size_t size = static_cast<size_t>(width) * height * 3;
    for (size_t at = 0; at + size <= raw.size(); at += size) frames.push_back(raw.substr(at, size));
    return frames;
}

// The layout the sheet is documented with: a 4-pixel gap around and between the cells, under each
// picture a strip for its time (11 pixels for cells under 160 wide).
constexpr int kGap = 4;
constexpr int kLabel = 11;

// The same rounding room as the thumbnail's own test.
constexpr double kTolerance = 0.25;

void Encode(const std::string& out, const std::string& source, const std::vector<std::string>& codec)
{
    std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", source};
    argv.insert(argv.end(), codec.begin(), codec.end());
    argv.insert(argv.end(), {"-pix_fmt", "yuv420p", out});
    RunResult r = RunProgram(argv);
    ASSERT_EQ(r.exitCode, 0) << r.err;
}

TEST(Sheet, CellsAreTheKeyFramesAtEvenIntervalsAsFfmpegDecodesThem)
{
    // 16 seconds of a moving test pattern, a key frame each second: cell i is the key frame at i s.
    const struct {
        const char* name;
        std::vector<std::string> codec;
        const char* mkrecCodec;
        std::string grid;
        int columns, rows, size, cellWidth, cellHeight;
    } cases[] = {
        {"h264 4x4", {"-c:v", "libx264", "-g", "10", "-bf", "0", "-f", "h264"}, "h264", "4x4", 4, 4, 128, 128, 96},
        {"h265 4x4", {"-c:v", "libx265", "-x265-params", "log-level=error:keyint=10:min-keyint=10:bframes=0", "-f", "hevc"}, "h265",
         "4x4", 4, 4, 128, 128, 96},
        {"h264 8x2", {"-c:v", "libx264", "-g", "10", "-bf", "0", "-f", "h264"}, "h264", "8x2", 8, 2, 64, 64, 48},
    };
    TempDir dir;
    for (const auto& c : cases) {
        const std::string stream = dir / "cam.es";
        const std::string rec = dir / "cam.h264";
        const std::string out = dir / "sheet.png";
        Encode(stream, "testsrc=s=320x240:r=10:d=16", c.codec);
        MakeRecording(rec, {"--fps", "10", "--audio", "alaw", "--codec", c.mkrecCodec, stream});
        fs::remove(out);
        RunResult r = RunProgram({Thumbnailer(), "--sheet", c.grid, "-s", std::to_string(c.size), rec, out});
        ASSERT_EQ(r.exitCode, 0) << c.name << ": " << r.err;
        const Image sheet = ReadPng(out);
        const int label = kLabel;
        ASSERT_EQ(sheet.width, c.columns * c.cellWidth + (c.columns + 1) * kGap) << c.name;
        ASSERT_EQ(sheet.height, c.rows * (c.cellHeight + label) + (c.rows + 1) * kGap) << c.name;
        const std::vector<std::string> keys = FfmpegKeyFrames(stream, c.cellWidth, c.cellHeight);
        ASSERT_EQ(keys.size(), 16u) << c.name;
        const int cells = c.columns * c.rows;
        for (int i = 0; i < cells; ++i) {
            const int x = kGap + (i % c.columns) * (c.cellWidth + kGap);
            const int y = kGap + (i / c.columns) * (c.cellHeight + label + kGap);
            // Even over the 16 seconds: cell i at i * 16 / cells seconds, the key frame of that second.
            const size_t key = static_cast<size_t>(i * 16 / cells);
            EXPECT_LE(MeanAbsoluteDifference(Crop(sheet, x, y, c.cellWidth, c.cellHeight), keys[key]), kTolerance)
                << c.name << " cell " << i;
            // Its time is drawn in the strip under it: not the background alone.
            const std::string strip = Crop(sheet, x, y + c.cellHeight, c.cellWidth, label);
            EXPECT_NE(strip.find_first_not_of(strip[0]), std::string::npos) << c.name << " cell " << i;
        }
    }
}

// With --busy, every cell is a key frame from a stretch where the box moves (20-30 s, 70-75 s).
TEST(Sheet, BusyTakesTheKeyFramesOfTheStretchesWithMovement)
{
    TempDir dir;
    const std::string stream = dir / "cam.es";
    const std::string rec = dir / "cam.h264";
    const std::string out = dir / "busy.png";
    const std::string x = "if(lt(t,20),0,if(lt(t,30),(t-20)*25,if(lt(t,70),250,if(lt(t,75),250-(t-70)*40,50))))";
    std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "smptebars=s=320x240:r=10:d=100",
                                     "-f", "lavfi", "-i", "color=c=red:s=32x32:r=10:d=100", "-filter_complex",
                                     "[0][1]overlay=x='" + x + "':y=100", "-c:v", "libx264", "-preset", "ultrafast", "-g", "10",
                                     "-bf", "0", "-f", "h264", stream};
    ASSERT_EQ(RunProgram(argv).exitCode, 0);
    MakeRecording(rec, {"--fps", "10", "--codec", "h264", stream});
    RunResult r = RunProgram({Thumbnailer(), "--sheet", "4x2", "--busy", "-s", "128", rec, out});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const Image sheet = ReadPng(out);
    ASSERT_EQ(sheet.width, 4 * 128 + 5 * kGap);
    const std::vector<std::string> keys = FfmpegKeyFrames(stream, 128, 96);
    ASSERT_EQ(keys.size(), 100u);
    for (int i = 0; i < 8; ++i) {
        const std::string cell = Crop(sheet, kGap + (i % 4) * (128 + kGap), kGap + (i / 4) * (96 + kLabel + kGap), 128, 96);
        // The key frame it is: the one ffmpeg's decode of it matches best.
        size_t best = 0;
        for (size_t k = 1; k < keys.size(); ++k)
            if (MeanAbsoluteDifference(cell, keys[k]) < MeanAbsoluteDifference(cell, keys[best])) best = k;
        EXPECT_LE(MeanAbsoluteDifference(cell, keys[best]), kTolerance) << "cell " << i;
        // Within the second the stretches are found to: the key frame just after one shows where the
        // box stopped (and all the still frames after it look the same: the first of them is best).
        const bool moving = (best >= 20 && best <= 30) || (best >= 70 && best <= 75);
        EXPECT_TRUE(moving) << "cell " << i << " shows the key frame at " << best << " s";
    }
}

TEST(Sheet, DamageAndSizesOutOfBoundsEndWithAStatus)
{
    TempDir dir;
    const std::string out = dir / "sheet.png";
    const struct {
        std::vector<std::string> mkrec;
        std::vector<std::string> args;
        int status;  // -1: 0 or 1, whichever; never a crash
    } cases[] = {
        {{}, {"--sheet", "0x4"}, 2},
        {{}, {"--sheet", "17x1"}, 2},
        {{}, {"--sheet", "4x"}, 2},
        {{}, {"--sheet", "x4"}, 2},
        {{}, {"--sheet", "99999999999x2"}, 2},
        {{}, {"--sheet", "4x4", "-s", "2000"}, 2},
        {{}, {"--sheet", "4x4", "-s", "8"}, 2},
        {{}, {"--busy"}, 2},
        {{}, {"--sheet", "16x16", "-s", "1024"}, 1},  // larger than 8192 pixels a side
        {{"--repeat", "3", "--truncate", "48:100"}, {"--sheet", "3x3"}, -1},
        {{"--repeat", "3", "--declare-length", "48:1048576"}, {"--sheet", "3x3"}, -1},
        {{"--repeat", "3", "--bad-magic", "60"}, {"--sheet", "3x3", "--busy"}, -1},
        {{"--repeat", "3", "--cut", "5000"}, {"--sheet", "2x2"}, -1},
        {{"--repeat", "3", "--set-type", "48:1"}, {"--sheet", "2x2"}, -1},
        {{"--strip-parameter-sets"}, {"--sheet", "2x2"}, 1},
        {{"--first-type", "1"}, {"--sheet", "2x2"}, 1},
    };
    for (const auto& c : cases) {
        const std::string rec = dir / "cam.h264";
        std::vector<std::string> mkrec = c.mkrec;
        mkrec.push_back(DataFile(kH264));
        MakeRecording(rec, mkrec);
        fs::remove(out);
        std::vector<std::string> argv = {Thumbnailer()};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        argv.insert(argv.end(), {rec, out});
        RunResult r = RunProgram(argv);
        std::string what;
        for (const std::string& a : c.args) what += a + " ";
        for (const std::string& a : c.mkrec) what += a + " ";
        if (c.status >= 0) EXPECT_EQ(r.exitCode, c.status) << what << r.err;
        else EXPECT_TRUE(r.exitCode == 0 || r.exitCode == 1) << what << r.exitCode << r.err;
        // A sheet is written whole or not at all.
        if (r.exitCode == 0) EXPECT_GT(ReadPng(out).width, 0) << what;
        else EXPECT_FALSE(FileExists(out)) << what;
    }
}

TEST(Sheet, InfoWritesASheetForEachRecording)
{
    TempDir dir;
    fs::create_directories(dir / "stick");
    MakeRecording(dir / "stick/cam1.h264", {"--repeat", "20", DataFile(kH264)});
    MakeRecording(dir / "stick/cam2.h264", {"--repeat", "20", DataFile(kH265)});
    RunResult r = RunProgram({Convert(), "--info", "--thumbnail", dir / "thumbs", "--sheet", "3x2", dir / "stick"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    for (const char* name : {"cam1.png", "cam2.png"}) {
        const Image sheet = ReadPng(dir / (std::string("thumbs/") + name));
        // 320x240 under 256 x 256: cells of 256x192, a strip of 3 * 9 + 2 under each.
        EXPECT_EQ(sheet.width, 3 * 256 + 4 * kGap) << name;
        EXPECT_EQ(sheet.height, 2 * (192 + 29) + 3 * kGap) << name;
    }
    EXPECT_EQ(RunProgram({Convert(), "--info", "--sheet", "3x2", dir / "stick"}).exitCode, 2);
    EXPECT_EQ(RunProgram({Convert(), "--info", "--thumbnail", dir / "thumbs", "--busy", dir / "stick"}).exitCode, 2);
    EXPECT_EQ(RunProgram({Convert(), "--info", "--thumbnail", dir / "thumbs", "--sheet", "3x0", dir / "stick"}).exitCode, 2);
}

}  // namespace
}  // namespace kestrel::test

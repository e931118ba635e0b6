// kestrel-thumbnail: the PNG ffmpeg reads back is its own decode of the first key frame, scaled to
// fit; the .thumbnailer entry runs it as file managers do; what a conversion refuses leaves no file.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

#include "recording/avhead.h"
#include "tests/e2e/e2e_util.h"
#include "tests/support/flat_json.h"
#include "tests/support/recording_builder.h"

namespace kestrel::test {
namespace {

namespace fs = std::filesystem;

std::string Thumbnailer() { return ProgramDir() + "/kestrel-thumbnail"; }

struct Png {
    std::string codec;
    int width = 0;
    int height = 0;
    std::string rgb;  // ffmpeg's decode of it, packed RGB
};

Png ReadPng(const std::string& file)
{
    Png png;
    const auto streams = ProbeStreams(file);
    if (streams.size() != 1) return png;
    png.codec = streams[0].at("codec_name");
    png.width = std::stoi(streams[0].at("width"));
    png.height = std::stoi(streams[0].at("height"));
    png.rgb = RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-i", file, "-f", "rawvideo", "-pix_fmt", "rgb24", "-"}).out;
    return png;
}

// ffmpeg's decode of the stream's first frame, scaled to width x height, packed RGB.
std::string FfmpegFirstFrame(const std::string& stream, int width, int height)
{
    const std::string scale = "scale=" + std::to_string(width) + ":" + std::to_string(height) + ":flags=bicubic";
    return RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-i", stream, "-frames:v", "1", "-vf", scale, "-f",
                       "rawvideo", "-pix_fmt", "rgb24", "-"})
        .out;
}

// Room for rounding alone (the same libswscale gives 0): on these streams a decode without the
// loop filter differs by 0.4 to 0.8, bilinear scaling by 1.5, the next frame by 4, BT.709's
// matrix by 9 and full range by 13.
constexpr double kTolerance = 0.25;

void ExpectPictureOf(const std::string& png, const std::string& stream, int width, int height, const std::string& what)
{
    const Png got = ReadPng(png);
    EXPECT_EQ(got.codec, "png") << what;
    ASSERT_EQ(got.width, width) << what;
    ASSERT_EQ(got.height, height) << what;
    ASSERT_EQ(got.rgb.size(), static_cast<size_t>(width) * height * 3) << what;
    EXPECT_LE(MeanAbsoluteDifference(got.rgb, FfmpegFirstFrame(stream, width, height)), kTolerance) << what;
}

TEST(Thumbnail, FitsTheSizeAndMatchesFfmpegsDecodeOfTheFirstKeyFrame)
{
    const struct {
        const char* stream;
        std::vector<std::string> mkrec;
        int size, width, height;
    } cases[] = {
        {kH264, {}, 128, 128, 96},
        {kH265, {"--audio", "adpcm"}, 128, 128, 96},
        {"testsrc-h264-1280x720.264", {}, 128, 128, 72},
        {"testsrc-h264-1280x720.264", {"--repeat", "4", "--audio", "alaw"}, 256, 256, 144},
        {"testsrc-h264-1280x720.264", {}, 719, 719, 404},
        // A picture smaller than the size keeps its own.
        {kH264, {"--audio", "mixed"}, 1000, 320, 240},
        {kH264, {"--keep-start-codes"}, 320, 320, 240},
        {"testsrc-h265-320x240-slices-aud.265", {"--keep-start-codes"}, 100, 100, 75},
        {"testsrc-h264-320x240-scaling-lists.264", {}, 64, 64, 48},
        {kH264, {}, 1, 1, 1},
    };
    TempDir dir;
    for (const auto& c : cases) {
        const std::string what = std::string(c.stream) + " -s " + std::to_string(c.size);
        const std::string rec = dir / "cam.h264";
        const std::string out = dir / "cam.png";
        std::vector<std::string> args = c.mkrec;
        args.push_back(DataFile(c.stream));
        MakeRecording(rec, args);
        fs::remove(out);
        RunResult r = RunProgram({Thumbnailer(), "-s", std::to_string(c.size), rec, out});
        ASSERT_EQ(r.exitCode, 0) << what << ": " << r.err;
        EXPECT_EQ(r.out, "") << what;
        EXPECT_EQ(r.err, "") << what;
        ExpectPictureOf(out, DataFile(c.stream), c.width, c.height, what);
    }
}

TEST(Thumbnail, ShowsWhatTheStreamSignalsPixelShapeRangeAndMatrix)
{
    // Pixel aspect ratios as D1 and anamorphic cameras signal them, full-range samples and the
    // BT.709 matrix, written into the streams' VUI by ffmpeg's own bitstream filters.
    const struct {
        const char* stream;
        const char* filter;
        const char* size;
        int width, height;
    } cases[] = {
        {kH264, "h264_metadata=sample_aspect_ratio=4/3", "128", 128, 72},
        {kH265, "hevc_metadata=sample_aspect_ratio=8/9", "400", 284, 240},
        {kH264, "h264_metadata=sample_aspect_ratio=1/2", "120", 80, 120},
        {kH264, "h264_metadata=video_full_range_flag=1", "128", 128, 96},
        {kH264, "h264_metadata=matrix_coefficients=1", "128", 128, 96},
        {kH265, "hevc_metadata=video_full_range_flag=1:matrix_coefficients=1", "128", 128, 96},
    };
    TempDir dir;
    for (const auto& c : cases) {
        const std::string stream = dir / (std::string("sar") + fs::path(c.stream).extension().string());
        RunResult f = RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-i", DataFile(c.stream), "-c", "copy", "-bsf:v",
                                  c.filter, "-y", stream});
        ASSERT_EQ(f.exitCode, 0) << f.err;
        const std::string rec = dir / "cam.h264";
        MakeRecording(rec, {stream});
        RunResult r = RunProgram({Thumbnailer(), "-s", c.size, rec, dir / "cam.png"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        ExpectPictureOf(dir / "cam.png", stream, c.width, c.height, c.filter);
    }
}

TEST(Thumbnail, ReadsOnlyTheFirstRecords)
{
    // Every byte after the first 64 KiB of a 2 MB recording fails to read: the conversion fails, the
    // thumbnail does not notice.
    TempDir dir;
    const std::string rec = dir / "cam.h264";
    MakeRecording(rec, {"--repeat", "40", "--audio", "alaw", DataFile(kH264)});
    ASSERT_GT(fs::file_size(rec), 2000000u);
    const auto faulty = [&](std::vector<std::string> command) {
        std::vector<std::string> argv = {"env", std::string("LD_PRELOAD=") + KESTREL_READ_FAULT, "KESTREL_FAULT_FILE=" + rec,
                                         "KESTREL_FAULT_FROM=65536"};
        argv.push_back(PreloadSanitizerOption());
        argv.insert(argv.end(), command.begin(), command.end());
        return RunProgram(argv);
    };
    RunResult conversion = faulty({Convert(), "-q", "-o", dir / "mp4", rec});
    EXPECT_EQ(conversion.exitCode, 1);
    EXPECT_NE(conversion.err.find("read error at byte"), std::string::npos) << conversion.err;
    RunResult r = faulty({Thumbnailer(), "-s", "160", rec, dir / "cam.png"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ExpectPictureOf(dir / "cam.png", DataFile(kH264), 160, 120, "faulty reads after the first records");
}

// The entry's keys, from its [Thumbnailer Entry] group.
std::map<std::string, std::string> ReadEntry(const std::string& path)
{
    std::map<std::string, std::string> keys;
    std::istringstream in(ReadFile(path));
    bool inGroup = false;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        if (line[0] == '[') {
            inGroup = line == "[Thumbnailer Entry]";
            continue;
        }
        const size_t eq = line.find('=');
        if (inGroup && eq != std::string::npos) keys[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return keys;
}

// Exec split into arguments, each field code replaced by its value as a whole argument or within
// one, as file managers do (GNOME quotes each value for its shell-style split, so the program
// sees it exactly).
std::vector<std::string> ExpandExec(const std::string& exec, const std::map<char, std::string>& values)
{
    std::vector<std::string> argv;
    std::istringstream words(exec);
    for (std::string word; words >> word;) {
        std::string arg;
        for (size_t i = 0; i < word.size(); ++i) {
            if (word[i] != '%' || i + 1 == word.size()) {
                arg += word[i];
                continue;
            }
            const char code = word[++i];
            if (code == '%')
                arg += '%';
            else if (values.count(code) != 0)
                arg += values.at(code);
            else
                ADD_FAILURE() << "field code %" << code << " in " << exec;
        }
        argv.push_back(arg);
    }
    return argv;
}

// The MIME type the package installs for recordings.
std::string RecordingMimeType()
{
    std::smatch m;
    const std::string xml = ReadFile(SourceDir() + "/res/kestrel-recording.xml");
    return std::regex_search(xml, m, std::regex("<mime-type type=\"([^\"]+)\"")) ? m[1].str() : "";
}

TEST(Thumbnail, RunsThroughTheExecLineOfItsEntry)
{
    const auto entry = ReadEntry(SourceDir() + "/res/kestrel.thumbnailer");
    ASSERT_EQ(entry.count("Exec"), 1u);
    ASSERT_EQ(entry.count("TryExec"), 1u);
    ASSERT_EQ(entry.count("MimeType"), 1u);
    ASSERT_EQ(RecordingMimeType(), "video/x-kestrel-recording");
    EXPECT_EQ(entry.at("MimeType"), RecordingMimeType() + ";");
    EXPECT_EQ(access((BinaryDir() + "/" + entry.at("TryExec")).c_str(), X_OK), 0) << entry.at("TryExec");

    // A stick's names, and the kind of temporary output a file manager gives: no .png in it.
    TempDir dir;
    fs::create_directories(dir / "通道 1");
    const std::string rec = dir / "通道 1/cam 01 'front' $HOME %i.h264";
    const std::string out = dir / "thumbnailer out/gnome-desktop-file-to-thumbnail";
    fs::create_directories(fs::path(out).parent_path());
    MakeRecording(rec, {"--audio", "alaw", DataFile("testsrc-h264-1280x720.264")});
    for (const char* size : {"128", "256"}) {
        std::vector<std::string> argv = ExpandExec(entry.at("Exec"), {{'s', size}, {'i', rec}, {'o', out}, {'u', "file://" + rec}});
        ASSERT_FALSE(argv.empty());
        // Found on the PATH, as the installed entry's program is.
        ASSERT_EQ(argv[0], entry.at("TryExec"));
        argv[0] = BinaryDir() + "/" + argv[0];
        fs::remove(out);
        RunResult r = RunProgram(argv);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const int side = std::stoi(size);
        ExpectPictureOf(out, DataFile("testsrc-h264-1280x720.264"), side, side * 9 / 16, std::string("through Exec, size ") + size);
    }
}

// What kestrel-convert --json said of the recording: "refused", "converted"...
std::string ConversionOutcome(const std::string& rec, const std::string& outDir)
{
    RunResult r = RunProgram({Convert(), "--json", "-q", "-o", outDir, rec});
    const auto lines = ParseJsonLines(r.out);
    return lines.size() == 1 && lines[0].count("outcome") != 0 ? lines[0].at("outcome") : "(" + r.out + r.err + ")";
}

TEST(Thumbnail, RefusesWhatAConversionRefusesAndLeavesNoOutput)
{
    const Frames& frames = StreamFrames();
    const struct {
        const char* name;
        std::vector<std::string> mkrec;  // empty: the builder below
        RecordingBuilder built;
        const char* reason;  // a part of the message
    } cases[] = {
        {"raw stream", {}, RecordingBuilder().Raw(std::vector<uint8_t>(frames.key.begin(), frames.key.end())), "not a recording"},
        {"empty", {}, RecordingBuilder(), "empty file"},
        {"P frame first", {}, RecordingBuilder().Add(FRAME_H264_P, frames.p[0]).Add(FRAME_H264_I, frames.key), "key frame"},
        {"P frame labelled as key", {}, RecordingBuilder().Add(FRAME_H264_I, frames.p[0]).Add(FRAME_H264_P, frames.p[1]),
         "first key frame cannot be decoded"},
        {"first record P", {"--first-type", "1", DataFile(kH264)}, {}, "key frame"},
        {"sound only", {"--audio", "adpcm", "--audio-seconds", "1"}, {}, "key frame"},
        {"H.264 without parameter sets", {"--strip-parameter-sets", DataFile(kH264)}, {}, "first key frame cannot be decoded"},
        {"H.265 without parameter sets", {"--strip-parameter-sets", DataFile(kH265)}, {}, "first key frame cannot be decoded"},
        {"one-byte key frame", {"--truncate", "0:1", DataFile(kH264)}, {}, "first key frame cannot be decoded"},
        {"H.264 labelled H.265", {"--label-as", "h265", DataFile(kH264)}, {}, "first key frame cannot be decoded"},
    };
    TempDir dir;
    for (const auto& c : cases) {
        const std::string rec = dir / "cam.h264";
        const std::string out = dir / "cam.png";
        fs::remove(rec);
        if (c.mkrec.empty())
            c.built.Write(rec);
        else
            MakeRecording(rec, c.mkrec);
        EXPECT_EQ(ConversionOutcome(rec, dir / "mp4"), "refused") << c.name;
        RunResult r = RunProgram({Thumbnailer(), "-s", "128", rec, out});
        EXPECT_EQ(r.exitCode, 1) << c.name;
        EXPECT_EQ(r.err.rfind("kestrel-thumbnail: " + rec + ": ", 0), 0u) << c.name << ": " << r.err;
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << c.name << ": " << r.err;
        EXPECT_FALSE(FileExists(out)) << c.name;
    }
}

bool EndsWithin(Child& child, std::chrono::milliseconds limit)
{
    const auto until = std::chrono::steady_clock::now() + limit;
    do {
        siginfo_t info{};
        if (waitid(P_PID, static_cast<id_t>(child.pid()), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == child.pid())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < until);
    return false;
}

TEST(Thumbnail, RefusesWhatIsNotARecordingFileAtOnce)
{
    TempDir dir;
    // Nothing writes to the FIFO: opening it the ordinary way would wait forever.
    ASSERT_EQ(mkfifo((dir / "fifo.h264").c_str(), 0600), 0);
    fs::create_directory(dir / "folder.h264");
    for (const std::string name : {"fifo.h264", "folder.h264", "missing.h264"}) {
        const std::string out = dir / (name + ".png");
        Child child({Thumbnailer(), "-s", "128", dir / name, out});
        ASSERT_TRUE(EndsWithin(child, std::chrono::seconds(10))) << name;
        RunResult r = child.Finish();
        EXPECT_EQ(r.exitCode, 1) << name;
        EXPECT_EQ(r.err.rfind("kestrel-thumbnail: " + dir / name + ": ", 0), 0u) << name << ": " << r.err;
        EXPECT_FALSE(FileExists(out)) << name;
    }
}

TEST(Thumbnail, NeverWritesOverTheRecording)
{
    TempDir dir;
    const std::string rec = dir / "cam.h264";
    MakeRecording(rec, {"--frames", "4", DataFile(kH264)});
    const std::string before = ReadFile(rec);
    ASSERT_EQ(symlink(rec.c_str(), (dir / "link.png").c_str()), 0);
    for (const std::string& out : {rec, dir / "link.png", dir.path() + "/./cam.h264"}) {
        RunResult r = RunProgram({Thumbnailer(), rec, out});
        EXPECT_EQ(r.exitCode, 1) << out;
        EXPECT_NE(r.err.find("names the recording"), std::string::npos) << r.err;
        EXPECT_EQ(ReadFile(rec), before) << out;
    }
}

TEST(Thumbnail, AWriteThatFailsLeavesNoFile)
{
    TempDir dir;
    const std::string rec = dir / "cam.h264";
    MakeRecording(rec, {"--frames", "4", DataFile(kH264)});
    // A file size limit of one block (stderr, a file here too, needs less): the PNG is cut short.
    const std::string out = dir / "cam.png";
    RunResult r = RunProgram({"sh", "-c", "ulimit -f 1 && exec \"$@\"", "sh", Thumbnailer(), rec, out});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("cannot write " + out + ": File too large"), std::string::npos) << r.err;
    EXPECT_FALSE(FileExists(out));
    // A folder that does not exist: nothing is made.
    r = RunProgram({Thumbnailer(), rec, dir / "no/such/cam.png"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("could not create " + dir / "no/such/cam.png"), std::string::npos) << r.err;
    EXPECT_FALSE(FileExists(dir / "no"));
}

TEST(Thumbnail, BadUsageExitsTwoAndWritesNothing)
{
    TempDir dir;
    const std::string rec = dir / "cam.h264";
    const std::string out = dir / "cam.png";
    MakeRecording(rec, {"--frames", "4", DataFile(kH264)});
    const std::vector<std::string> cases[] = {
        {},
        {rec},
        {rec, out, out + "2"},
        {"-s", "0", rec, out},
        {"-s", "16385", rec, out},
        {"-s", "12x", rec, out},
        {"-s", "", rec, out},
        {"--size=-5", rec, out},
        {"--bogus", rec, out},
        {rec, out, "-s"},
    };
    for (const auto& args : cases) {
        std::vector<std::string> argv = {Thumbnailer()};
        argv.insert(argv.end(), args.begin(), args.end());
        RunResult r = RunProgram(argv);
        EXPECT_EQ(r.exitCode, 2) << args.size() << " arguments: " << r.err;
        EXPECT_NE(r.err.find("Try 'kestrel-thumbnail --help'"), std::string::npos) << r.err;
        EXPECT_FALSE(FileExists(out));
        EXPECT_FALSE(FileExists(out + "2"));
    }
    // Everything after the first path is a path: an output that begins with '-' needs no "--".
    for (const std::vector<std::string>& args : {std::vector<std::string>{rec, "-s"}, {"--", rec, "-o"}}) {
        std::vector<std::string> argv = {Thumbnailer()};
        argv.insert(argv.end(), args.begin(), args.end());
        RunResult r = RunProgram(argv, dir.path());
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(ReadPng(dir / args.back()).codec, "png") << args.back();
    }
    RunResult help = RunProgram({Thumbnailer(), "--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("Usage: kestrel-thumbnail [-s SIZE] RECORDING OUTPUT.png"), std::string::npos);
}

// --info --thumbnail: one PNG per recording that converts, named as its MP4 and placed as -o DIR
// places MP4s; what is refused, a name already taken in the run and a link at the name get none.
TEST(Thumbnail, InfoWritesOnePicturePerRecordingInTheFolderTree)
{
    TempDir dir;
    const std::string src = dir / "stick";
    fs::create_directories(src + "/ch2");
    MakeRecording(src + "/cam1.h264", {DataFile("testsrc-h264-1280x720.264")});
    MakeRecording(src + "/ch2/cam2.h264", {"--audio", "adpcm", DataFile(kH265)});
    MakeRecording(src + "/ch2/cam3.H264", {"--first-type", "1", DataFile(kH264)});  // refused
    // Named as cam1's picture would be in the same folder, and given after it.
    MakeRecording(dir / "cam1.h264", {DataFile(kH264)});
    const std::string thumbs = dir / "thumbs";
    fs::create_directories(thumbs + "/ch2");
    const std::string victim = dir / "victim.png";
    { std::ofstream(victim) << "keep"; }
    fs::create_symlink(victim, thumbs + "/ch2/cam2.png");

    RunResult r = RunProgram({Convert(), "--info", "--json", "-r", "--thumbnail", thumbs, src, dir / "cam1.h264"});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    ExpectValidJson(r.out);
    std::map<std::string, std::map<std::string, std::string>> byInput;
    for (const auto& line : ParseJsonLines(r.out)) byInput[line.at("input")] = line;
    ASSERT_EQ(byInput.size(), 4u) << r.out;

    EXPECT_EQ(byInput[src + "/cam1.h264"]["thumbnail"], thumbs + "/cam1.png");
    ExpectPictureOf(thumbs + "/cam1.png", DataFile("testsrc-h264-1280x720.264"), 256, 144, "cam1");
    EXPECT_EQ(byInput[src + "/ch2/cam3.H264"].count("thumbnail"), 0u);
    EXPECT_FALSE(FileExists(thumbs + "/ch2/cam3.png"));
    EXPECT_NE(byInput[dir / "cam1.h264"]["thumbnail_error"].find("described before"), std::string::npos) << r.out;
    EXPECT_NE(byInput[src + "/ch2/cam2.h264"]["thumbnail_error"].find("not a regular file"), std::string::npos) << r.out;
    EXPECT_TRUE(fs::is_symlink(thumbs + "/ch2/cam2.png"));
    EXPECT_EQ(ReadFile(victim), "keep");
    // The first picture of cam1 stayed; no hidden file is left behind.
    ExpectPictureOf(thumbs + "/cam1.png", DataFile("testsrc-h264-1280x720.264"), 256, 144, "cam1 kept");
    for (const auto& e : fs::recursive_directory_iterator(thumbs))
        EXPECT_NE(e.path().filename().string()[0], '.') << e.path();

    // Run again without the link: cam2's picture is written, the earlier cam1.png replaced whole.
    fs::remove(thumbs + "/ch2/cam2.png");
    RunResult again = RunProgram({Convert(), "--info", "-r", "--thumbnail", thumbs, src});
    EXPECT_EQ(again.exitCode, 1) << again.err;  // cam3 is still refused
    EXPECT_NE(again.out.find("thumbnail: " + thumbs + "/ch2/cam2.png"), std::string::npos) << again.out;
    ExpectPictureOf(thumbs + "/ch2/cam2.png", DataFile(kH265), 256, 192, "cam2");
    ExpectPictureOf(thumbs + "/cam1.png", DataFile("testsrc-h264-1280x720.264"), 256, 144, "cam1 again");

    RunResult bad = RunProgram({Convert(), "--thumbnail", thumbs, src});
    EXPECT_EQ(bad.exitCode, 2);
    EXPECT_NE(bad.err.find("--thumbnail is for --info"), std::string::npos) << bad.err;
}

}  // namespace
}  // namespace kestrel::test

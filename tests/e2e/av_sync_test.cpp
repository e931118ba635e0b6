// Picture and sound in step, as players that share no code with the converter show them: a
// recording whose sound clicks and whose picture flashes white at the same recorded times, converted
// whole, as a clip and as a join, then decoded by FFmpeg and by GStreamer. Every click must be heard
// at its recorded time and every flash seen at its recorded time (plus the one frame that the
// repeated first key frame adds outside clips), so each click lands within one frame of its picture,
// at the start, in the middle and at the end. The same holds for imperfect recordings: clips whose
// first key frame falls inside a sound record, joins whose parts have less or more sound than
// picture, sound records missing, damage passed over by --salvage. The recording lasts a minute (a
// ten-minute one is too slow for the suite; KESTREL_SYNC_SECONDS sets another length). The audio
// track's boxes are read as bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/e2e_util.h"

namespace kestrel::test {
namespace {

constexpr int kFps = 25;
constexpr int kSamplesPerFrame = 8000 / kFps;
constexpr int kClickSamples = 160;  // a 1 kHz burst of 20 ms under a Hann window, centred on its frame's start
constexpr double kSoundSlack = 0.002;  // what finding a burst's centre in decoded AAC may be off by
// Where records were lost, the sound is placed to within one of them: the click's offset from its
// flash may move this much from the continuous recording's.
constexpr double kPlacedSlack = 0.010;

// The recording's plan, in frames: a key frame every second, the clip a third of it from a key
// frame, the join's second part from the middle.
struct Plan {
    int frames = 0;
    int clipFrom = 0;  // frames; --from and --to are whole seconds
    int clipTo = 0;
    int half = 0;
    std::vector<int> clicks;  // each frame whose picture is white, and whose start the sound clicks at
};

Plan MakePlan()
{
    int seconds = 60;
    if (const char* s = std::getenv("KESTREL_SYNC_SECONDS")) seconds = std::max(9, std::atoi(s));
    Plan p;
    p.frames = seconds * kFps;
    p.clipFrom = seconds / 3 * kFps;
    p.clipTo = 2 * p.clipFrom;
    p.half = seconds / 2 * kFps;
    // The start (in the sound's first AAC frame), the clip's start, the join's seam, the clip's end
    // and the end. Not frame 2: libfaac all but loses a burst centred near sample 635 of an A-law
    // sound's first frame, in any container.
    p.clicks = {1, p.clipFrom + 5, p.half + 2, p.clipTo - 5, p.frames - 10};
    return p;
}

std::vector<int16_t> PlanSound(const Plan& p)
{
    std::vector<int16_t> pcm(static_cast<size_t>(p.frames) * kSamplesPerFrame, 0);
    for (int frame : p.clicks) {
        const size_t start = static_cast<size_t>(frame) * kSamplesPerFrame - kClickSamples / 2;
        for (int i = 0; i < kClickSamples; ++i) {
            const double window = 0.5 - 0.5 * std::cos(2 * M_PI * i / (kClickSamples - 1));
            pcm[start + i] = static_cast<int16_t>(16000 * window * std::sin(2 * M_PI * 1000 * i / 8000));
        }
    }
    return pcm;
}

void WritePcm(const std::string& path, const std::vector<int16_t>& pcm, int firstFrame, int frames)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(pcm.data() + static_cast<size_t>(firstFrame) * kSamplesPerFrame),
              static_cast<std::streamsize>(static_cast<size_t>(frames) * kSamplesPerFrame * 2));
}

// Black frames from firstFrame on, white where the plan clicks, by x264 (or x265) with a key frame
// every second.
void EncodeStream(const std::string& out, const Plan& p, int firstFrame, int frames, bool hevc = false)
{
    std::string enable;
    for (int k : p.clicks)
        if (k >= firstFrame && k < firstFrame + frames) enable += (enable.empty() ? "" : "+") + ("eq(n," + std::to_string(k - firstFrame) + ")");
    const std::string graph =
        "color=c=black:s=160x120:r=25,drawbox=c=white:t=fill:enable='" + (enable.empty() ? "0" : enable) + "'";
    std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", graph, "-frames:v", std::to_string(frames)};
    if (hevc)
        argv.insert(argv.end(), {"-c:v", "libx265", "-x265-params", "keyint=25:min-keyint=25:scenecut=0:bframes=0:log-level=error",
                                 "-pix_fmt", "yuv420p", "-f", "hevc", out});
    else
        argv.insert(argv.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-g", "25", "-keyint_min", "25", "-sc_threshold", "0",
                                 "-bf", "0", "-pix_fmt", "yuv420p", "-f", "h264", out});
    RunResult r = RunProgram(argv);
    ASSERT_EQ(r.exitCode, 0) << r.err;
}

enum class Mode { Plain, Clip, Join };
enum class Player { FFmpeg, GStreamer };

// What makes a recording imperfect: its sound records, sound lost, a joined part's sound, damage.
struct Fault {
    std::vector<std::string> sound;  // kestrel-mkrec's options for the records (default A-law of 160 bytes)
    bool hevc = false;
    std::vector<std::string> drops;  // --drop-audio FROM:TO, in seconds
    int firstPartSound = 0;          // a join's first part: seconds of sound more (or less) than its picture
    bool damage = false;             // --salvage over a stretch that took a frame and four sound records
};

Fault Records(std::vector<std::string> sound, bool hevc = false)
{
    Fault f;
    f.sound = std::move(sound);
    f.hevc = hevc;
    return f;
}
Fault Lost(std::vector<std::string> drops, std::vector<std::string> sound = {})
{
    Fault f = Records(std::move(sound));
    f.drops = std::move(drops);
    return f;
}
Fault FirstPartSound(int seconds)
{
    Fault f;
    f.firstPartSound = seconds;
    return f;
}
Fault Damaged()
{
    Fault f;
    f.damage = true;
    return f;
}

struct SyncCase {
    const char* name;
    Mode mode;
    Player player;
    Fault fault = {};
};

void PrintTo(const SyncCase& c, std::ostream* os) { *os << c.name; }

// Frame f's recorded second.
double At(int frame) { return static_cast<double>(frame) / kFps; }

// Whether the sound around frame f's click was left out of the recording.
bool Dropped(const Fault& fault, int frame)
{
    for (const std::string& d : fault.drops) {
        const size_t colon = d.find(':');
        if (At(frame) >= std::stod(d.substr(0, colon)) && At(frame) < std::stod(d.substr(colon + 1))) return true;
    }
    return false;
}

std::vector<std::string> SoundOptions(const Fault& fault, const std::string& pcm)
{
    std::vector<std::string> args = fault.sound;
    args.insert(args.end(), {"--pcm", pcm});
    for (const std::string& d : fault.drops) args.insert(args.end(), {"--drop-audio", d});
    return args;
}

std::vector<std::string> Args(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Overwrites the records after frame `frame` that hold its sound, the next frame and that one's
// sound: what a bad sector takes.
void Damage(const std::string& rec, const std::string& index, int frame)
{
    std::vector<uint64_t> offsets;
    std::vector<int> types;
    std::istringstream in(ReadFile(index));
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        uint64_t record = 0;
        uint64_t offset = 0;
        int type = 0;
        fields >> record >> offset >> type;
        offsets.push_back(offset);
        types.push_back(type);
    }
    size_t at = 0;
    for (int seen = -1; at < types.size() && seen < frame; ++at) seen += types[at] == 0 || types[at] == 1 ? 1 : 0;
    ASSERT_LT(at + 5, offsets.size());
    ASSERT_NE(types[at + 2], 7);  // sound, sound, the next frame, sound, sound
    std::string bytes = ReadFile(rec);
    std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(offsets[at]), bytes.begin() + static_cast<std::ptrdiff_t>(offsets[at + 5]), '\xff');
    std::ofstream(rec, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// What a conversion made: the MP4, the recorded frame it starts at, and the sound it holds.
struct Converted {
    std::string mp4;
    int firstFrame = 0;
    int frames = 0;
    int64_t soundSamples = 0;
};

Converted ConvertFor(const SyncCase& sc, const Plan& p, const TempDir& dir)
{
    const Mode mode = sc.mode;
    const Fault& fault = sc.fault;
    const std::string ext = fault.hevc ? ".265" : ".264";
    const std::vector<int16_t> pcm = PlanSound(p);
    Converted c;
    if (mode == Mode::Join) {
        EncodeStream(dir / ("a" + ext), p, 0, p.half, fault.hevc);
        EncodeStream(dir / ("b" + ext), p, p.half, p.frames - p.half, fault.hevc);
        // The first part's sound as the recorder wrote it: shorter than its picture, or longer (the
        // second part's first seconds, which that part holds as well).
        const int aSound = p.half + fault.firstPartSound * kFps;
        WritePcm(dir / "a.pcm", pcm, 0, std::max(aSound, p.half));
        WritePcm(dir / "b.pcm", pcm, p.half, p.frames - p.half);
        MakeRecording(dir / "a.h264", Args(SoundOptions(fault, dir / "a.pcm"), {"--audio-samples", std::to_string(aSound * kSamplesPerFrame),
                                                                                  dir / ("a" + ext)}));
        MakeRecording(dir / "b.h264", Args(SoundOptions(fault, dir / "b.pcm"), {dir / ("b" + ext)}));
        c.mp4 = dir / "day.mp4";
        RunResult r = RunProgram({Convert(), "-q", "--join", c.mp4, dir / "a.h264", dir / "b.h264"});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        c.frames = p.frames;
    } else {
        EncodeStream(dir / ("cam" + ext), p, 0, p.frames, fault.hevc);
        WritePcm(dir / "cam.pcm", pcm, 0, p.frames);
        MakeRecording(dir / "cam.h264", Args(SoundOptions(fault, dir / "cam.pcm"), {"--index", dir / "cam.index", dir / ("cam" + ext)}));
        // Between the clicks of the clip's end and of the recording's end.
        if (fault.damage) Damage(dir / "cam.h264", dir / "cam.index", (p.clipTo + p.frames) / 2);
        std::filesystem::create_directory(dir / "out");
        std::vector<std::string> argv = {Convert(), "-q", "-o", dir / "out"};
        if (fault.damage) argv.push_back("--salvage");
        if (mode == Mode::Clip) {
            argv.insert(argv.end(), {"--from", std::to_string(p.clipFrom / kFps), "--to", std::to_string(p.clipTo / kFps)});
            c.firstFrame = p.clipFrom;
        }
        argv.push_back(dir / "cam.h264");
        RunResult r = RunProgram(argv);
        EXPECT_EQ(r.exitCode, fault.damage ? 3 : 0) << r.err;
        for (const auto& e : std::filesystem::directory_iterator(dir / "out")) c.mp4 = e.path().string();
        c.frames = mode == Mode::Clip ? p.clipTo - p.clipFrom : p.frames;
    }
    c.soundSamples = static_cast<int64_t>(c.frames) * kSamplesPerFrame;
    return c;
}

std::vector<int16_t> Samples(const std::string& bytes)
{
    std::vector<int16_t> s(bytes.size() / 2);
    std::memcpy(s.data(), bytes.data(), s.size() * 2);
    return s;
}

// The centres of the bursts, in samples: runs of 160-sample windows above a fifth of the loudest one.
std::vector<double> ClickCentres(const std::vector<int16_t>& s)
{
    const size_t w = kClickSamples;
    std::vector<double> centres;
    if (s.size() < w) return centres;
    std::vector<int64_t> energy(s.size() - w + 1);
    int64_t sum = 0;
    for (size_t i = 0; i < w; ++i) sum += int64_t{s[i]} * s[i];
    energy[0] = sum;
    for (size_t i = 1; i < energy.size(); ++i) {
        sum += int64_t{s[i + w - 1]} * s[i + w - 1] - int64_t{s[i - 1]} * s[i - 1];
        energy[i] = sum;
    }
    const int64_t loudest = *std::max_element(energy.begin(), energy.end());
    if (loudest < int64_t{1000} * 1000 * 1000) return centres;  // nothing like a click at all
    for (size_t i = 0; i < energy.size();) {
        if (energy[i] * 5 <= loudest) {
            ++i;
            continue;
        }
        size_t peak = i;
        for (; i < energy.size() && energy[i] * 5 > loudest; ++i)
            if (energy[i] > energy[peak]) peak = i;
        centres.push_back(static_cast<double>(peak) + w / 2.0);
    }
    return centres;
}

// The sound as the player places it in time: sample n plays at n / 8000 s.
std::vector<int16_t> PlacedSound(Player player, const std::string& mp4, const TempDir& dir)
{
    const std::string raw = dir / "sound.s16";
    RunResult r;
    if (player == Player::FFmpeg) {
        r = RunProgram({"ffmpeg", "-v", "error", "-y", "-i", mp4, "-map", "0:a", "-af", "aresample=async=1:first_pts=0",
                        "-ac", "1", "-ar", "8000", "-f", "s16le", raw});
    } else {
        // audiorate fills from the segment's start, so a sound that starts late would start late here.
        r = RunProgram({"gst-launch-1.0", "-q", "filesrc", "location=" + mp4, "!", "qtdemux", "name=d", "d.audio_0", "!",
                        "decodebin", "!", "audioconvert", "!", "audioresample", "!",
                        "audio/x-raw,format=S16LE,rate=8000,channels=1", "!", "audiorate", "!", "filesink",
                        "location=" + raw});
    }
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return Samples(ReadFile(raw));
}

// The times (s) at which the player shows a white picture.
std::vector<double> WhitePictures(Player player, const std::string& mp4, const TempDir& dir)
{
    std::vector<double> times;
    if (player == Player::FFmpeg) {
        const std::filesystem::path path(mp4);
        RunResult r = RunProgram({"ffprobe", "-v", "error", "-f", "lavfi", "-i", "movie=" + path.filename().string() + ",signalstats",
                                  "-show_entries", "frame=pts_time:frame_tags=lavfi.signalstats.YAVG", "-of", "csv=p=0"},
                                 path.parent_path().string());
        EXPECT_EQ(r.exitCode, 0) << r.err;
        std::istringstream in(r.out);
        for (std::string line; std::getline(in, line);) {
            const size_t comma = line.find(',');
            if (comma != std::string::npos && std::stod(line.substr(comma + 1)) > 128) times.push_back(std::stod(line.substr(0, comma)));
        }
        return times;
    }
    // One 8x8 grey picture per frame period from the start, whatever the stream's own timing.
    const std::string raw = dir / "pictures.gray";
    RunResult r = RunProgram({"gst-launch-1.0", "-q", "filesrc", "location=" + mp4, "!", "qtdemux", "name=d", "d.video_0", "!",
                              "decodebin", "!", "videoconvert", "!", "videoscale", "!",
                              "video/x-raw,format=GRAY8,width=8,height=8", "!", "videorate", "!", "video/x-raw,framerate=25/1",
                              "!", "filesink", "location=" + raw});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const std::string bytes = ReadFile(raw);
    for (size_t slot = 0; slot + 64 <= bytes.size(); slot += 64) {
        int sum = 0;
        for (size_t i = 0; i < 64; ++i) sum += static_cast<uint8_t>(bytes[slot + i]);
        if (sum > 128 * 64) times.push_back(static_cast<double>(slot / 64) / kFps);
    }
    return times;
}

bool GStreamerPlays()
{
    for (const char* element : {"qtdemux", "avdec_aac", "avdec_h264", "avdec_h265", "audiorate", "videorate"})
        if (RunProgram({"gst-inspect-1.0", element}).exitCode != 0) return false;
    return true;
}

class PictureAndSound : public ::testing::TestWithParam<SyncCase> {};

TEST_P(PictureAndSound, EachClickLandsWithinAFrameOfItsPicture)
{
    const SyncCase& sc = GetParam();
    if (sc.player == Player::GStreamer && !GStreamerPlays())
        GTEST_SKIP() << "GStreamer with qtdemux and the libav decoders is not installed (scripts/setup.sh installs it)";
    const Plan p = MakePlan();
    TempDir dir;
    const Converted c = ConvertFor(sc, p, dir);
    ASSERT_TRUE(FileExists(c.mp4)) << c.mp4;

    std::vector<int> expected;  // the recorded frames of the clicks within the MP4's span, whose sound is there
    size_t lost = 0;
    for (int k : p.clicks) {
        if (Dropped(sc.fault, k)) ++lost;
        else if (k >= c.firstFrame && k < c.firstFrame + c.frames) expected.push_back(k - c.firstFrame);
    }
    ASSERT_EQ(expected.size(), (sc.mode == Mode::Clip ? 3u : 5u) - lost);

    const std::vector<int16_t> sound = PlacedSound(sc.player, c.mp4, dir);
    // The sound lasts what was recorded; FFmpeg plays the last frame's padding as well.
    EXPECT_NEAR(static_cast<double>(sound.size()), static_cast<double>(c.soundSamples), 1024);
    const std::vector<double> clicks = ClickCentres(sound);
    std::vector<double> pictures = WhitePictures(sc.player, c.mp4, dir);
    // A flash whose click was lost is left out of the comparison.
    const double late = sc.mode == Mode::Clip ? 0 : 1.0 / kFps;
    for (int k : p.clicks)
        if (Dropped(sc.fault, k))
            std::erase_if(pictures, [&](double t) { return std::fabs(t - (At(k - c.firstFrame) + late)) < 0.5 / kFps; });
    ASSERT_EQ(clicks.size(), expected.size()) << "heard at samples " << testing::PrintToString(clicks);
    ASSERT_EQ(pictures.size(), expected.size()) << "seen at " << testing::PrintToString(pictures);
    // The sound at its recorded time; the picture one frame later behind the first key frame, which
    // is shown twice, except in a clip, which shows it once. After damage both are early by the frames
    // the damage took, which nothing counts.
    const bool placed = !sc.fault.drops.empty() || sc.fault.firstPartSound != 0;
    const double slack = sc.mode == Mode::Clip ? kSoundSlack : kPlacedSlack;
    for (size_t i = 0; i < expected.size(); ++i) {
        const double recorded = static_cast<double>(expected[i]) / kFps;
        const double heard = clicks[i] / 8000;
        EXPECT_NEAR(heard - pictures[i], -late, slack) << "click " << i << " of frame " << expected[i];
        if (sc.fault.damage) continue;
        EXPECT_NEAR(heard, recorded, placed ? kPlacedSlack : kSoundSlack) << "click " << i << " of frame " << expected[i];
        // Video times are single-precision products, a few microseconds off after a minute.
        EXPECT_NEAR(pictures[i], recorded + late, 0.001) << "picture " << i << " of frame " << expected[i];
    }
}

// Each case for both players.
std::vector<SyncCase> BothPlayers(const std::vector<SyncCase>& cases)
{
    std::vector<SyncCase> all;
    for (SyncCase c : cases) {
        for (Player player : {Player::FFmpeg, Player::GStreamer}) {
            c.player = player;
            all.push_back(c);
        }
    }
    return all;
}

INSTANTIATE_TEST_SUITE_P(
    Modes, PictureAndSound,
    ::testing::ValuesIn(BothPlayers({
        {"Plain", Mode::Plain, Player::FFmpeg},
        {"Clip", Mode::Clip, Player::FFmpeg},
        {"Join", Mode::Join, Player::FFmpeg},
        // The clip's first key frame falls 256 and 768 samples into a record (and its end, 512 into one).
        {"ClipAdpcm256", Mode::Clip, Player::FFmpeg, Records({"--audio", "adpcm", "--adpcm-bytes", "256"})},
        {"ClipAdpcm512", Mode::Clip, Player::FFmpeg, Records({"--audio", "adpcm", "--adpcm-bytes", "512"})},
        {"ClipH265Alaw300", Mode::Clip, Player::FFmpeg, Records({"--alaw-bytes", "300"}, true)},
        {"JoinShortSound", Mode::Join, Player::FFmpeg, FirstPartSound(-2)},
        {"JoinLongSound", Mode::Join, Player::FFmpeg, FirstPartSound(2)},
        {"SoundStartsLate", Mode::Plain, Player::FFmpeg, Lost({"0:1"})},
        // Resuming 20 ms into a frame: placed by the frame after it, not by its start.
        {"SoundMissing", Mode::Plain, Player::FFmpeg, Lost({"6:7.02"})},
        {"SoundMissingAdpcm512", Mode::Plain, Player::FFmpeg, Lost({"6:7.02"}, {"--audio", "adpcm", "--adpcm-bytes", "512"})},
        {"Salvage", Mode::Plain, Player::FFmpeg, Damaged()},
    })),
    [](const auto& info) { return std::string(info.param.name) + (info.param.player == Player::FFmpeg ? "FFmpeg" : "GStreamer"); });

// An ISO BMFF box: its type and body within the file's bytes.
struct Box {
    std::string type;
    size_t body = 0;
    size_t end = 0;
};

uint32_t Be32(const std::string& d, size_t at)
{
    return (uint32_t{static_cast<uint8_t>(d[at])} << 24) | (uint32_t{static_cast<uint8_t>(d[at + 1])} << 16) |
           (uint32_t{static_cast<uint8_t>(d[at + 2])} << 8) | uint32_t{static_cast<uint8_t>(d[at + 3])};
}
uint64_t Be64(const std::string& d, size_t at) { return (uint64_t{Be32(d, at)} << 32) | Be32(d, at + 4); }

std::vector<Box> Children(const std::string& d, size_t begin, size_t end)
{
    std::vector<Box> boxes;
    for (size_t at = begin; at + 8 <= end;) {
        uint64_t size = Be32(d, at);
        size_t header = 8;
        if (size == 1 && at + 16 <= end) {
            size = Be64(d, at + 8);
            header = 16;
        }
        if (size == 0) size = end - at;
        if (size < header || at + size > end) break;
        boxes.push_back({d.substr(at + 4, 4), at + header, at + static_cast<size_t>(size)});
        at += static_cast<size_t>(size);
    }
    return boxes;
}

// The first box of a path of types below [begin, end); body == 0 when there is none.
Box Find(const std::string& d, size_t begin, size_t end, const std::vector<std::string>& path)
{
    Box found{"", begin, end};
    for (const std::string& type : path) {
        const std::vector<Box> kids = Children(d, found.body, found.end);
        auto it = std::find_if(kids.begin(), kids.end(), [&](const Box& b) { return b.type == type; });
        if (it == kids.end()) return Box{};
        found = *it;
    }
    return found;
}

// An MPEG-4 descriptor's length: up to four bytes of seven bits.
size_t DescriptorLength(const std::string& d, size_t& at)
{
    size_t length = 0;
    for (int i = 0; i < 4; ++i) {
        const auto b = static_cast<uint8_t>(d[at++]);
        length = (length << 7) | (b & 0x7f);
        if ((b & 0x80) == 0) break;
    }
    return length;
}

struct SoundBoxes {
    uint32_t movieTimescale = 0;
    std::vector<std::vector<int64_t>> edits;  // segment duration, media time, rate
    std::vector<uint8_t> config;              // the esds's DecoderSpecificInfo
    std::vector<uint32_t> deltas;             // stts, one per sample
};

SoundBoxes ReadSoundBoxes(const std::string& d)
{
    SoundBoxes s;
    const Box moov = Find(d, 0, d.size(), {"moov"});
    const Box mvhd = Find(d, moov.body, moov.end, {"mvhd"});
    if (mvhd.body == 0) return s;
    s.movieTimescale = Be32(d, mvhd.body + (d[mvhd.body] == 1 ? 20 : 12));
    for (const Box& trak : Children(d, moov.body, moov.end)) {
        const Box hdlr = Find(d, trak.body, trak.end, {"mdia", "hdlr"});
        if (trak.type != "trak" || hdlr.body == 0 || d.substr(hdlr.body + 8, 4) != "soun") continue;
        const Box elst = Find(d, trak.body, trak.end, {"edts", "elst"});
        if (elst.body != 0) {
            const bool v1 = d[elst.body] == 1;
            size_t at = elst.body + 8;
            for (uint32_t i = 0, n = Be32(d, elst.body + 4); i < n; ++i) {
                const int64_t duration = v1 ? static_cast<int64_t>(Be64(d, at)) : Be32(d, at);
                const int64_t media = v1 ? static_cast<int64_t>(Be64(d, at + 8)) : static_cast<int32_t>(Be32(d, at + 4));
                at += v1 ? 16 : 8;
                s.edits.push_back({duration, media, static_cast<int64_t>(Be32(d, at))});
                at += 4;
            }
        }
        const Box stbl = Find(d, trak.body, trak.end, {"mdia", "minf", "stbl"});
        const Box stsd = Find(d, stbl.body, stbl.end, {"stsd"});
        // stsd: version, flags and the entry count; mp4a: 28 bytes of its sample entry before esds.
        const Box mp4a = Find(d, stsd.body + 8, stsd.end, {"mp4a"});
        const Box esds = Find(d, mp4a.body + 28, mp4a.end, {"esds"});
        if (esds.body != 0) {
            size_t at = esds.body + 4;
            // ES_Descriptor (3): ES_ID and flags (none set); DecoderConfigDescriptor (4): 13 bytes;
            // then DecoderSpecificInfo (5).
            if (d[at++] == 3) {
                DescriptorLength(d, at);
                at += 3;
                if (d[at++] == 4) {
                    DescriptorLength(d, at);
                    at += 13;
                    if (d[at++] == 5) {
                        const size_t length = DescriptorLength(d, at);
                        s.config.assign(d.begin() + static_cast<std::ptrdiff_t>(at), d.begin() + static_cast<std::ptrdiff_t>(at + length));
                    }
                }
            }
        }
        const Box stts = Find(d, stbl.body, stbl.end, {"stts"});
        for (uint32_t i = 0, n = stts.body != 0 ? Be32(d, stts.body + 4) : 0; i < n; ++i)
            s.deltas.insert(s.deltas.end(), Be32(d, stts.body + 8 + 8 * i), Be32(d, stts.body + 12 + 8 * i));
    }
    return s;
}

class SoundTrack : public ::testing::TestWithParam<SyncCase> {};

TEST_P(SoundTrack, StatesNoSbrAndEditsOutThePrimingToTheLastSample)
{
    const SyncCase& sc = GetParam();
    const Plan p = MakePlan();
    TempDir dir;
    const Converted c = ConvertFor(sc, p, dir);
    const SoundBoxes s = ReadSoundBoxes(ReadFile(c.mp4));

    // AAC-LC, 8000 Hz, mono, and the extension that says no SBR is present.
    EXPECT_EQ(s.config, (std::vector<uint8_t>{0x15, 0x88, 0x56, 0xe5, 0x00}));
    // One edit: from libfaac's priming on, exactly as long as the recording's sound.
    ASSERT_GT(s.movieTimescale, 0u);
    ASSERT_EQ(s.edits.size(), 1u);
    EXPECT_EQ(s.edits[0][1], 1024);
    EXPECT_EQ(s.edits[0][0] * 8000, c.soundSamples * s.movieTimescale);
    EXPECT_EQ(s.edits[0][2], 0x10000);
    // The samples stay 1024 apart from 0; the last one ends where the sound does.
    ASSERT_GE(s.deltas.size(), 2u);
    for (size_t i = 0; i + 1 < s.deltas.size(); ++i) ASSERT_EQ(s.deltas[i], 1024u) << i;
    int64_t total = 0;
    for (uint32_t delta : s.deltas) total += delta;
    EXPECT_EQ(total, 1024 + c.soundSamples);
    EXPECT_EQ(s.deltas.size(), static_cast<size_t>((c.soundSamples + 1023) / 1024 + 1));

    // FFmpeg reads the same: 8000 Hz mono of the sound's length, and without the edit list the
    // packets at n x 1024 from 0.
    auto streams = ProbeStreams(c.mp4);
    ASSERT_EQ(streams.size(), 2u);
    EXPECT_EQ(streams[1]["sample_rate"], "8000");
    EXPECT_EQ(streams[1]["channels"], "1");
    EXPECT_EQ(streams[1]["extradata_size"], "5");
    EXPECT_EQ(streams[1]["duration_ts"], std::to_string(c.soundSamples));
    RunResult r = RunProgram({"ffprobe", "-v", "error", "-ignore_editlist", "1", "-select_streams", "a:0", "-show_entries",
                              "packet=pts", "-of", "csv=p=0", c.mp4});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::istringstream in(r.out);
    int64_t n = 0;
    for (std::string line; std::getline(in, line);) {
        if (line.empty()) continue;
        EXPECT_EQ(std::stoll(line), n * 1024) << n;
        ++n;
    }
    EXPECT_EQ(n, static_cast<int64_t>(s.deltas.size()));
    EXPECT_EQ(DecodeErrors(c.mp4), "");
}

INSTANTIATE_TEST_SUITE_P(Modes, SoundTrack,
                         ::testing::Values(SyncCase{"Plain", Mode::Plain, Player::FFmpeg},
                                           SyncCase{"Clip", Mode::Clip, Player::FFmpeg},
                                           SyncCase{"Join", Mode::Join, Player::FFmpeg}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kestrel::test

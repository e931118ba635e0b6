// Mp4Output's file handling: the incomplete mark, a rename that never replaces, a temporary file
// replaced while it is written (faststart's second pass too), and names refused at Open.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <filesystem>
#include <fstream>
#include <functional>
#include <latch>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/error.h>
}

#include "mp4out/incomplete_mark.h"
#include "mp4out/mp4_output.h"
#include "tests/e2e/e2e_util.h"
#include "tests/support/capture_host.h"
#include "tests/unit/mp4out/mp4_frames.h"

namespace kestrel::test {
namespace {

namespace fs = std::filesystem;

// Ends the test's process, as a failure, should anything wait on a FIFO.
class Watchdog {
public:
    explicit Watchdog(unsigned seconds) { alarm(seconds); }
    ~Watchdog() { alarm(0); }
};

bool IsLink(const std::string& path)
{
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool Exists(const std::string& path)
{
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

// A folder below base whose path is exactly length bytes, of components of at most 200 bytes.
std::string DeepFolder(const std::string& base, size_t length)
{
    std::string path = base;
    while (path.size() < length) {
        const size_t left = length - path.size();
        size_t n = std::min<size_t>(200, left - 1);
        if (left - 1 - n == 1) --n;  // a last component of one byte, never of none
        path += "/" + std::string(n, 'd');
        EXPECT_EQ(mkdir(path.c_str(), 0700), 0) << path.size();
    }
    return path;
}

class Mp4OutputFiles : public ::testing::Test {
protected:
    std::string Out(const std::string& name = "cam.mp4") const { return dir / name; }

    // Opens path, writes every frame, marks it when mark is given and finishes; what Open or
    // Finish found wrong.
    Problem Write(const std::string& path, bool faststart, const std::string& mark = "", bool replace = true)
    {
        Mp4Output out;
        out.SetFaststart(faststart);
        if (Problem problem = out.Open(path.c_str(), VideoConfig{}, host)) return problem;
        EXPECT_EQ(WriteFrames(out), 0);
        if (!mark.empty()) out.MarkIncomplete(mark);
        return out.Finish(replace);
    }

    TempDir dir;
    CaptureHost host;
};

TEST_F(Mp4OutputFiles, MarkedMp4ShowsItsCommentAndPlaysTheSameFrames)
{
    const std::string stopped = "stopped at 46% of cam1.h264";
    const std::string given = "incomplete: stopped at 3% of 摄像头.h264";
    struct Case {
        const char* name;
        bool faststart;
        std::string mark;
        std::string comment;  // as ffprobe shows it
    } cases[] = {
        {"unmarked", false, "", ""},
        {"unmarked, faststart", true, "", ""},
        {"marked", false, stopped, "incomplete: " + stopped},
        {"marked, faststart", true, stopped, "incomplete: " + stopped},
        {"marked with a text that begins with the mark", false, given, given},
    };
    const std::vector<std::string> frames = StreamHashes();
    ASSERT_EQ(frames.size(), static_cast<size_t>(kMp4Frames));
    int n = 0;
    for (const Case& c : cases) {
        const std::string path = Out(std::to_string(n++) + ".mp4");
        ASSERT_FALSE(Write(path, c.faststart, c.mark)) << c.name;
        EXPECT_EQ(FormatComment(path), c.comment) << c.name;
        EXPECT_EQ(IsMarkedIncomplete(path), !c.comment.empty()) << c.name;
        EXPECT_EQ(FrameHashes(path), frames) << c.name;
        EXPECT_EQ(DecodeErrors(path), "") << c.name;
        // The iTunes-style comment box, and only in a marked file.
        EXPECT_EQ(ReadFile(path).find("\xA9" "cmt") != std::string::npos, !c.comment.empty()) << c.name;
    }
    EXPECT_TRUE(PartFiles(dir.path()).empty());
}

TEST_F(Mp4OutputFiles, FinishWithoutReplacingKeepsWhatStandsUnderTheName)
{
    const std::string earlier = "an earlier MP4";
    const std::string target = Out("target.mp4");
    std::ofstream(target) << "the link's target";
    struct Case {
        const char* name;
        bool beforeOpen;  // else it appears while the MP4 is written
        bool link;
        std::string linkTo;
    } cases[] = {
        {"a file there at Open", true, false, ""},
        {"a file made while it was written", false, false, ""},
        {"a link to a file", true, true, target},
        {"a dangling link made while it was written", false, true, Out("nowhere")},
    };
    for (bool faststart : {false, true}) {
        for (const Case& c : cases) {
            const std::string path = Out();
            fs::remove(path);
            auto plant = [&] {
                if (c.link)
                    ASSERT_EQ(symlink(c.linkTo.c_str(), path.c_str()), 0);
                else
                    std::ofstream(path) << earlier;
            };
            if (c.beforeOpen) plant();
            Mp4Output out;
            out.SetFaststart(faststart);
            ASSERT_FALSE(out.Open(path.c_str(), VideoConfig{}, host)) << c.name;
            EXPECT_EQ(out.FinalNameTaken(), c.beforeOpen) << c.name;
            ASSERT_EQ(WriteFrames(out), 0);
            if (!c.beforeOpen) plant();
            EXPECT_TRUE(out.FinalNameTaken()) << c.name;
            const Problem finished = out.Finish(false);
            EXPECT_EQ(finished.message, Message::WriteFailed) << c.name << ", faststart " << faststart;
            EXPECT_EQ(finished.error, EEXIST) << c.name << ", faststart " << faststart;
            EXPECT_EQ(finished.cause->message, Message::Errno) << c.name;
            if (c.link) {
                EXPECT_TRUE(IsLink(path)) << c.name;
                EXPECT_EQ(fs::read_symlink(path).string(), c.linkTo) << c.name;
            } else {
                EXPECT_EQ(ReadFile(path), earlier) << c.name;
            }
            EXPECT_EQ(ReadFile(target), "the link's target") << c.name;
            EXPECT_FALSE(Exists(Out("nowhere"))) << c.name;
            EXPECT_TRUE(PartFiles(dir.path()).empty()) << c.name;
        }
    }

    // Nothing there: it takes the name as it would otherwise.
    fs::remove(Out());
    Mp4Output out;
    ASSERT_FALSE(out.Open(Out().c_str(), VideoConfig{}, host));
    ASSERT_EQ(WriteFrames(out), 0);
    EXPECT_FALSE(out.FinalNameTaken());
    EXPECT_FALSE(out.Finish(false));
    EXPECT_TRUE(out.FinalNameTaken());
    EXPECT_EQ(FrameHashes(Out()), StreamHashes());
    EXPECT_TRUE(PartFiles(dir.path()).empty());
}

// Whoever can write to the output folder can swap the temporary file for a link to a file they
// cannot read, or to a FIFO, while it is written. Its bytes must never be read into the MP4, the
// final name must never become their entry, and the conversion must not wait on the FIFO.
TEST_F(Mp4OutputFiles, TemporaryFileReplacedWhileWrittenIsNeitherReadNorRenamed)
{
    const std::string secret = Out("secret");
    std::string secretBytes(2 * 1024 * 1024, '\0');
    std::mt19937 random(23);
    for (char& b : secretBytes) b = static_cast<char>(random());
    std::ofstream(secret, std::ios::binary) << secretBytes;
    const std::string fifo = Out("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string planted = Out("planted");
    const std::string moved = Out("moved");
    struct Case {
        const char* name;
        std::function<void(const std::string& part)> swap;
        bool linkTo;  // the temporary name then is a link to target
        std::string target;
    } cases[] = {
        {"a link to a secret file", [&](const std::string& part) {
             ASSERT_EQ(symlink(secret.c_str(), planted.c_str()), 0);
             ASSERT_EQ(rename(planted.c_str(), part.c_str()), 0);
         }, true, secret},
        {"a link to a FIFO", [&](const std::string& part) {
             ASSERT_EQ(symlink(fifo.c_str(), planted.c_str()), 0);
             ASSERT_EQ(rename(planted.c_str(), part.c_str()), 0);
         }, true, fifo},
        {"the secret file itself, hard linked", [&](const std::string& part) {
             ASSERT_EQ(link(secret.c_str(), planted.c_str()), 0);
             ASSERT_EQ(rename(planted.c_str(), part.c_str()), 0);
         }, false, secret},
        {"nothing: the name removed", [&](const std::string& part) { ASSERT_EQ(unlink(part.c_str()), 0); }, false, ""},
        // The file itself stays in the folder: what a second pass by name would have read lands in it.
        {"a link to a secret file, the file moved aside", [&](const std::string& part) {
             ASSERT_EQ(rename(part.c_str(), moved.c_str()), 0);
             ASSERT_EQ(symlink(secret.c_str(), part.c_str()), 0);
         }, true, secret},
    };
    const std::string earlier = "an earlier MP4";
    const std::string tell = secretBytes.substr(1000, 64);
    Watchdog watchdog(60);
    for (const Case& c : cases) {
        for (bool faststart : {false, true}) {
            for (bool hadEarlier : {false, true}) {
                const std::string what = std::string(c.name) + (faststart ? ", faststart" : "") + (hadEarlier ? ", over an earlier MP4" : "");
                const std::string path = Out();
                fs::remove(path);
                if (hadEarlier) std::ofstream(path) << earlier;
                Mp4Output out;
                out.SetFaststart(faststart);
                ASSERT_FALSE(out.Open(path.c_str(), VideoConfig{}, host));
                ASSERT_EQ(WriteFrames(out, 0, kMp4Frames / 2), 0);
                const std::vector<std::string> parts = PartFiles(dir.path());
                ASSERT_EQ(parts.size(), 1u);
                const std::string part = dir / parts[0];
                c.swap(part);
                EXPECT_EQ(Exists(moved), std::string(c.name).find("aside") != std::string::npos) << what;
                EXPECT_EQ(WriteFrames(out, kMp4Frames / 2, kMp4Frames), 0) << what;
                const Problem finished = out.Finish();
                EXPECT_EQ(finished.error, ESTALE) << what;
                ASSERT_TRUE(finished.cause) << what;
                EXPECT_EQ(finished.cause->message, Message::TemporaryReplaced) << what;

                if (hadEarlier)
                    EXPECT_EQ(ReadFile(path), earlier) << what;
                else
                    EXPECT_FALSE(Exists(path)) << what;
                // The name that was put there stays as it was put.
                if (c.linkTo) {
                    EXPECT_TRUE(IsLink(part)) << what;
                    EXPECT_EQ(fs::read_symlink(part).string(), c.target) << what;
                } else if (!c.target.empty()) {
                    EXPECT_TRUE(fs::equivalent(part, secret)) << what;
                } else {
                    EXPECT_FALSE(Exists(part)) << what;
                }
                EXPECT_TRUE(ReadFile(secret) == secretBytes) << what;
                for (const auto& e : fs::directory_iterator(dir.path())) {
                    if (!e.is_regular_file() || fs::equivalent(e.path(), secret)) continue;
                    EXPECT_EQ(ReadFile(e.path()).find(tell), std::string::npos) << what << ": " << e.path();
                }
                // The file written, moved aside, is whole and was never renamed or removed.
                if (Exists(moved)) {
                    EXPECT_EQ(FrameHashes(moved), StreamHashes()) << what;
                    ASSERT_EQ(unlink(moved.c_str()), 0);
                }
                if (Exists(part)) {
                    ASSERT_EQ(unlink(part.c_str()), 0);
                }
            }
        }
    }
}

TEST_F(Mp4OutputFiles, NamesThatCannotBeFinishedAreRefusedAtOpen)
{
    ASSERT_EQ(mkdir(Out("folder.mp4").c_str(), 0700), 0);
    std::ofstream(Out("folder.mp4/inside")) << "kept";
    // A folder of 4070 bytes: a final name of 14 bytes fits in PATH_MAX, but even the shortest
    // temporary name (its hash with nothing of the final name) does not.
    const std::string deep = DeepFolder(dir.path(), PATH_MAX - 1 - 25);
    struct Case {
        const char* name;
        std::string path;
        int error;
        Message why;
        int64_t limit;
    } cases[] = {
        {"a name of 256 bytes", Out(std::string(252, 'n') + ".mp4"), ENAMETOOLONG, Message::NameTooLong, 255},
        {"a folder at the output name", Out("folder.mp4"), EISDIR, Message::FolderAtOutputName, 0},
        {"no room for the temporary name", deep + "/cam-000001.mp4", ENAMETOOLONG, Message::PathTooLongForTemporary, 0},
        {"a path of 4096 bytes", deep + "/" + std::string(21, 'y') + ".mp4", ENAMETOOLONG, Message::PathTooLong, 4095},
    };
    for (const Case& c : cases) {
        for (bool faststart : {false, true}) {
            Mp4Output out;
            out.SetFaststart(faststart);
            const Problem opened = out.Open(c.path.c_str(), VideoConfig{}, host);
            EXPECT_EQ(opened.message, Message::CannotCreate) << c.name;
            EXPECT_EQ(opened.path, c.path) << c.name;
            EXPECT_EQ(opened.error, c.error) << c.name;
            ASSERT_TRUE(opened.cause) << c.name;
            EXPECT_EQ(opened.cause->message, c.why) << c.name;
            EXPECT_EQ(opened.cause->numbers[0], c.limit) << c.name;
            EXPECT_FALSE(out.IsOpen()) << c.name;
            EXPECT_TRUE(host.Traced("Could not open " + c.path)) << c.name;
        }
    }
    EXPECT_EQ(ReadFile(Out("folder.mp4/inside")), "kept");
    EXPECT_TRUE(PartFiles(dir.path()).empty());
    EXPECT_TRUE(PartFiles(deep).empty());
    EXPECT_EQ(std::distance(fs::directory_iterator(deep), fs::directory_iterator()), 0);
}

TEST_F(Mp4OutputFiles, TemporaryNameIsCutToFitAndTheMp4StillFinishes)
{
    // A final path of 4091 bytes, whose temporary path would be 4106 in full; and a name of 255
    // bytes, whose temporary name would be 270.
    const std::string deep = DeepFolder(dir.path(), 3990);
    struct Case {
        const char* name;
        std::string path;
    } cases[] = {
        {"near PATH_MAX", deep + "/" + std::string(96, 'n') + ".mp4"},
        {"a name of 255 bytes", Out(std::string(248, 'n') + "摄.mp4")},
    };
    for (const Case& c : cases) {
        for (bool faststart : {false, true}) {
            const std::string folder = FolderOf(c.path);
            Mp4Output out;
            out.SetFaststart(faststart);
            ASSERT_FALSE(out.Open(c.path.c_str(), VideoConfig{}, host)) << c.name;
            const std::vector<std::string> parts = PartFiles(folder);
            ASSERT_EQ(parts.size(), 1u) << c.name;
            EXPECT_LE(parts[0].size(), 255u) << c.name;
            EXPECT_LE(folder.size() + 1 + parts[0].size(), static_cast<size_t>(PATH_MAX - 1)) << c.name;
            EXPECT_EQ(parts[0].compare(0, 11, "." + std::string(10, 'n')), 0) << c.name << ": " << parts[0];
            ASSERT_EQ(WriteFrames(out), 0);
            EXPECT_FALSE(out.Finish()) << c.name;
            EXPECT_EQ(FrameHashes(c.path), StreamHashes()) << c.name;
            EXPECT_TRUE(PartFiles(folder).empty()) << c.name;
            fs::remove(c.path);
        }
    }
}

// Two outputs whose names share the 240 bytes that fit into a temporary name: neither takes the
// other's temporary file for a stale one.
TEST_F(Mp4OutputFiles, LongNamesThatShareTheirStartKeepTheirOwnTemporaryFiles)
{
    const std::string common(240, 'c');
    const std::string a = Out(common + "-camera-one.mp4");
    const std::string b = Out(common + "-camera-two.mp4");
    Mp4Output first;
    Mp4Output second;
    ASSERT_FALSE(first.Open(a.c_str(), VideoConfig{}, host));
    ASSERT_EQ(WriteFrames(first, 0, kMp4Frames / 2), 0);
    ASSERT_FALSE(second.Open(b.c_str(), VideoConfig{}, host));
    EXPECT_EQ(PartFiles(dir.path()).size(), 2u);
    ASSERT_EQ(WriteFrames(second), 0);
    ASSERT_EQ(WriteFrames(first, kMp4Frames / 2, kMp4Frames), 0);
    EXPECT_FALSE(second.Finish());
    EXPECT_FALSE(first.Finish());
    EXPECT_EQ(FrameHashes(a), StreamHashes());
    EXPECT_EQ(FrameHashes(b), StreamHashes());
    EXPECT_TRUE(PartFiles(dir.path()).empty());
}

TEST_F(Mp4OutputFiles, ASecondOutputOntoTheSameNameIsRefusedWhileTheFirstWrites)
{
    for (const std::string& name : {std::string("cam.mp4"), std::string(251, 'l') + ".mp4"}) {
        const std::string path = Out(name);
        Mp4Output first;
        ASSERT_FALSE(first.Open(path.c_str(), VideoConfig{}, host));
        const std::vector<std::string> parts = PartFiles(dir.path());
        ASSERT_EQ(parts.size(), 1u);
        Mp4Output second;
        const Problem opened = second.Open(path.c_str(), VideoConfig{}, host);
        EXPECT_EQ(opened.error, EBUSY);
        ASSERT_TRUE(opened.cause);
        EXPECT_EQ(opened.cause->message, Message::AnotherConversionWriting);
        EXPECT_EQ(PartFiles(dir.path()), parts);
        ASSERT_EQ(WriteFrames(first), 0);
        EXPECT_FALSE(first.Finish());
        EXPECT_EQ(FrameHashes(path), StreamHashes());
        // Once it is done, the name is free again.
        EXPECT_FALSE(Write(path, false));
        EXPECT_TRUE(PartFiles(dir.path()).empty());
    }
}

// Outputs that start at the same moment onto one name: each looks for the others only with its own
// temporary file locked, so however they interleave, no two of them go on to write; and those that
// saw each other try again after pauses of their own, so that one of them does.
TEST_F(Mp4OutputFiles, OutputsStartingTogetherOntoOneNameNeverBothWrite)
{
    constexpr int kOutputs = 8;
    const std::string path = Out();
    int roundsWritten = 0;
    for (int round = 0; round < 20; ++round) {
        std::vector<std::unique_ptr<Mp4Output>> outs;
        std::vector<CaptureHost> hosts(kOutputs);
        std::vector<Problem> opened(kOutputs);
        for (int i = 0; i < kOutputs; ++i) outs.push_back(std::make_unique<Mp4Output>());
        std::latch start(kOutputs);
        std::vector<std::thread> threads;
        for (int i = 0; i < kOutputs; ++i) {
            threads.emplace_back([&, i] {
                start.arrive_and_wait();
                opened[i] = outs[i]->Open(path.c_str(), VideoConfig{}, hosts[i]);
            });
        }
        for (std::thread& t : threads) t.join();
        int writing = 0;
        for (int i = 0; i < kOutputs; ++i) {
            if (!opened[i]) {
                ++writing;
                continue;
            }
            EXPECT_EQ(opened[i].error, EBUSY) << round;
            ASSERT_TRUE(opened[i].cause) << round;
            EXPECT_EQ(opened[i].cause->message, Message::AnotherConversionWriting) << round;
        }
        EXPECT_LE(writing, 1) << round;
        roundsWritten += writing;
        EXPECT_EQ(PartFiles(dir.path()).size(), static_cast<size_t>(writing)) << round;
        for (int i = 0; i < kOutputs; ++i) {
            if (opened[i]) continue;
            ASSERT_EQ(WriteFrames(*outs[i]), 0);
            EXPECT_FALSE(outs[i]->Finish());
            EXPECT_EQ(ProbePackets(path, "v").size(), static_cast<size_t>(kMp4Frames));
        }
    }
    EXPECT_GE(roundsWritten, 10);
    EXPECT_TRUE(PartFiles(dir.path()).empty());
}

}  // namespace
}  // namespace kestrel::test

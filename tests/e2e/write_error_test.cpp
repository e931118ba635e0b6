// Outputs that cannot take the whole MP4: /dev/full, a file size limit, a full tmpfs, folders that
// are missing or read-only. None of them may end as converted.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <thread>

extern "C" {
#include <libavutil/error.h>
}

#include "cli/problem_text.h"
#include "convert/conversion.h"
#include "convert/converter.h"
#include "mp4out/file_writer.h"
#include "mp4out/mp4_output.h"
#include "tests/e2e/e2e_util.h"
#include "tests/support/capture_host.h"
#include "tests/support/flat_json.h"

namespace kestrel::test {
namespace {

namespace fs = std::filesystem;

// 12288 frames with sound, about 8 MB: several of libavformat's write buffers, and more than the
// few MiB the writes may be behind the muxer when one fails.
constexpr int kRepeat = 256;
constexpr int64_t kAllVideoPackets = kRepeat * kStreamFrames + 1;
const char* const kCompleted = "转换完成";

// Makes writes past `bytes` fail with EFBIG, the way a full disk fails with ENOSPC; SIGXFSZ is
// ignored so the write returns instead of killing the process. Children inherit both.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &m_saved);
        m_oldHandler = signal(SIGXFSZ, SIG_IGN);
        rlimit lowered = m_saved;
        lowered.rlim_cur = bytes;
        m_bActive = bytes <= m_saved.rlim_max && setrlimit(RLIMIT_FSIZE, &lowered) == 0;
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &m_saved);
        signal(SIGXFSZ, m_oldHandler);
    }
    bool active() const { return m_bActive; }

private:
    rlimit m_saved{};
    sighandler_t m_oldHandler = SIG_DFL;
    bool m_bActive = false;
};

// A tmpfs of its own at `dir`; mounting needs root, so callers skip when it did not happen.
class TmpfsMount {
public:
    TmpfsMount(const std::string& dir, const char* options, unsigned long flags = 0) : m_dir(dir)
    {
        fs::create_directories(dir);
        m_bMounted = mount("tmpfs", dir.c_str(), "tmpfs", flags, options) == 0;
    }
    ~TmpfsMount()
    {
        if (m_bMounted) umount2(m_dir.c_str(), MNT_DETACH);
    }
    bool mounted() const { return m_bMounted; }

private:
    std::string m_dir;
    bool m_bMounted = false;
};

// Stops a program the moment it first writes to a temporary file in a folder (by then the file is
// the conversion's, locked and checked), so that a test can act on it while the conversion is
// under way; made before the program starts.
class PartFileWatch {
public:
    explicit PartFileWatch(const std::string& folder)
    {
        m_fd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        if (m_fd >= 0 && inotify_add_watch(m_fd, folder.c_str(), IN_MODIFY) < 0) {
            close(m_fd);
            m_fd = -1;
        }
    }
    ~PartFileWatch()
    {
        if (m_fd >= 0) close(m_fd);
    }
    PartFileWatch(const PartFileWatch&) = delete;
    PartFileWatch& operator=(const PartFileWatch&) = delete;

    // The name of the first temporary file written to, with pid stopped (SIGSTOP) at once; "" when
    // none was within a minute.
    std::string StopAtFirstWrite(pid_t pid)
    {
        alignas(inotify_event) char buf[4096];
        for (int waited = 0; m_fd >= 0 && waited < 600; ++waited) {
            pollfd p{m_fd, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            const ssize_t n = read(m_fd, buf, sizeof buf);
            for (ssize_t at = 0; at < n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
                at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
                const std::string name = e->len > 0 ? e->name : "";
                if (name.size() <= 5 || name.compare(name.size() - 5, 5, ".part") != 0) continue;
                kill(pid, SIGSTOP);
                int status = 0;
                waitpid(pid, &status, WUNTRACED);
                return WIFSTOPPED(status) ? name : "";
            }
        }
        return "";
    }

private:
    int m_fd = -1;
};

// A host that acts once, half way through the recording, while the conversion writes.
class MidwayHost : public CaptureHost {
public:
    explicit MidwayHost(std::function<void()> act) : m_act(std::move(act)) {}
    void OnProgress(uint64_t bytesRead, uint64_t totalBytes) override
    {
        if (m_bDone || bytesRead * 2 < totalBytes) return;
        m_bDone = true;
        m_act();
    }
    bool acted() const { return m_bDone; }

private:
    std::function<void()> m_act;
    bool m_bDone = false;
};

class WriteError : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_dir = new TempDir;
        MakeRecording(*s_dir / "cam.h264", {"--audio", "alaw", "--repeat", std::to_string(kRepeat), DataFile(kH264)});
        s_bytes = new std::string(ReadFile(*s_dir / "cam.h264"));
    }
    static void TearDownTestSuite()
    {
        delete s_dir;
        delete s_bytes;
        s_dir = nullptr;
        s_bytes = nullptr;
    }
    static std::string Recording() { return *s_dir / "cam.h264"; }

    // Converts in this process, as the window does.
    void ConvertInProcess(const std::string& out)
    {
        host = CaptureHost{};
        Converter converter(host);
        converter.Prepare(JobMode::Single, "cam.h264", "cam.mp4");
        EXPECT_EQ(converter.ConvertFile(Recording().c_str(), out.c_str()), 0);
        ASSERT_EQ(host.outcomes.size(), 1u);
    }
    bool AnyStatusSays(const std::string& text) const
    {
        for (const auto& [mode, status] : host.statuses)
            if (status.find(text) != std::string::npos) return true;
        return false;
    }
    RunResult Cli(std::vector<std::string> args)
    {
        args.insert(args.begin(), Convert());
        args.push_back(Recording());
        return RunProgram(args, dir.path());
    }
    std::map<std::string, std::string> OnlyJsonLine(const RunResult& r)
    {
        ExpectValidJson(r.out);
        std::istringstream in(r.out);
        std::string line;
        std::vector<std::map<std::string, std::string>> objects;
        while (std::getline(in, line)) {
            auto o = ParseFlatJson(line);
            EXPECT_TRUE(o.has_value()) << line;
            if (o) objects.push_back(*o);
        }
        EXPECT_EQ(objects.size(), 1u) << r.out;
        return objects.empty() ? std::map<std::string, std::string>{} : objects[0];
    }

    // A file system that fills up (or a file size limit) part way: the loop ends once the failed
    // write is known (the writes run a few MiB behind) and the conversion ends as failed, in the
    // core and in the command line. An earlier MP4 under
    // the output name survives each of them, and no temporary file stays.
    void ExpectFailureMidway(const std::string& outDir, int error)
    {
        const std::string out = outDir + "/cam.mp4";
        const std::string earlier = "an earlier MP4";
        const std::string text = AvErrorText(AVERROR(error));
        fs::create_directories(outDir);
        std::ofstream(out) << earlier;
        auto expectUntouched = [&](const char* by) {
            EXPECT_EQ(ReadFile(out), earlier) << by;
            EXPECT_TRUE(PartFiles(outDir).empty()) << by;
        };
        ConvertInProcess(out);
        const ConversionOutcome& o = host.outcomes[0];
        EXPECT_EQ(o.result, ConversionResult::Failed);
        EXPECT_TRUE(o.writeFailed);
        EXPECT_EQ(o.problem.message, Message::WriteFailed);
        EXPECT_EQ(o.problem.error, error);
        EXPECT_EQ(cli::ProblemReason(o.problem), text);
        EXPECT_GT(o.videoPackets, 1);
        EXPECT_LT(o.videoPackets, kAllVideoPackets);  // stopped soon after the write, not at the end
        ASSERT_EQ(host.statuses.size(), 2u);
        EXPECT_EQ(host.statuses[0].second, "状态: 正在转换[cam.h264] -> [cam.mp4]");
        EXPECT_EQ(host.statuses[1].second, "状态: [cam.h264] -> [cam.mp4] 转换失败");
        EXPECT_TRUE(host.Traced("Error occurred when writing output file: " + std::to_string(AVERROR(error)) + " " + text));
        EXPECT_TRUE(host.Traced("totolnum = " + std::to_string(o.videoPackets) + "\n"));
        expectUntouched("in process");

        RunResult r = Cli({"-v", "-o", outDir});
        EXPECT_EQ(r.exitCode, 1) << r.err;
        EXPECT_EQ(r.out, "状态: 正在转换[cam.h264] -> [cam.mp4]\n状态: [cam.h264] -> [cam.mp4] 转换失败\n");
        // The MP4 of the run before stands under the name, and the report says it was kept.
        const std::string kept = "; the earlier cam.mp4 was kept";
        EXPECT_NE(r.err.find(Recording() + ": writing " + out + " failed: " + text + kept + "\n"), std::string::npos) << r.err;
        expectUntouched("command line");

        r = Cli({"--json", "-o", outDir});
        EXPECT_EQ(r.exitCode, 1);
        auto json = OnlyJsonLine(r);
        EXPECT_EQ(json["outcome"], "failed");
        EXPECT_EQ(json["error"], "writing " + out + " failed: " + text + kept);
        EXPECT_EQ(json["earlier_kept"], "true");
        EXPECT_LT(std::stoll(json["video_packets"]), kAllVideoPackets);
        expectUntouched("command line, json");
        EXPECT_EQ(ReadFile(Recording()), *s_bytes);
    }

    static TempDir* s_dir;
    static std::string* s_bytes;
    TempDir dir;
    CaptureHost host;
};

TempDir* WriteError::s_dir = nullptr;
std::string* WriteError::s_bytes = nullptr;

TEST_F(WriteError, LinksUnderTheOutputNameAreReplacedNeverWrittenThrough)
{
    // Outputs often sit beside recordings on a stick where anyone could have planted these.
    const std::string outDir = dir / "out";
    fs::create_directories(outDir);
    const std::string victim = dir / "other.h264";
    std::ofstream(victim) << "another recording";
    struct Case {
        const char* name;
        std::function<void(const std::string&)> plant;
    } cases[] = {
        {"symbolic link to a recording", [&](const std::string& out) { ASSERT_EQ(symlink(victim.c_str(), out.c_str()), 0); }},
        {"hard link to a recording", [&](const std::string& out) { ASSERT_EQ(link(victim.c_str(), out.c_str()), 0); }},
        {"symbolic link to /dev/full", [&](const std::string& out) { ASSERT_EQ(symlink("/dev/full", out.c_str()), 0); }},
        {"dangling symbolic link", [&](const std::string& out) { ASSERT_EQ(symlink((dir / "nowhere").c_str(), out.c_str()), 0); }},
    };
    const std::string out = outDir + "/cam.mp4";
    for (const Case& c : cases) {
        for (bool inProcess : {true, false}) {
            fs::remove(out);
            c.plant(out);
            if (inProcess) {
                ConvertInProcess(out);
                EXPECT_EQ(host.outcomes[0].result, ConversionResult::Converted) << c.name << cli::ProblemText(host.outcomes[0].problem);
            } else {
                RunResult r = Cli({"-o", outDir});
                EXPECT_EQ(r.exitCode, 0) << c.name << r.err;
            }
            EXPECT_FALSE(fs::is_symlink(out)) << c.name;
            EXPECT_EQ(fs::hard_link_count(out), 1u) << c.name;
            EXPECT_EQ(ProbePackets(out, "v").size(), static_cast<size_t>(kAllVideoPackets)) << c.name;
            EXPECT_EQ(ReadFile(victim), "another recording") << c.name;
            EXPECT_FALSE(fs::exists(dir / "nowhere")) << c.name;
            EXPECT_TRUE(PartFiles(outDir).empty()) << c.name;
        }
    }
    EXPECT_EQ(ReadFile(Recording()), *s_bytes);
}

// Converting again into the same folder: on ext4 the new MP4 is written out as it goes (it is
// larger than the step at which the kernel is asked to), and it holds exactly what a first
// conversion writes.
TEST_F(WriteError, AnEarlierMp4IsReplacedByTheSameBytes)
{
    const std::string outDir = dir / "out";
    fs::create_directories(outDir);
    const std::string out = outDir + "/cam.mp4";
    RunResult first = Cli({"-o", outDir});
    ASSERT_EQ(first.exitCode, 0) << first.err;
    const std::string fresh = ReadFile(out);
    ASSERT_GT(fresh.size(), FileWriter::WRITE_OUT_STEP);
    RunResult again = Cli({"-o", outDir});
    ASSERT_EQ(again.exitCode, 0) << again.err;
    EXPECT_TRUE(ReadFile(out) == fresh);
    EXPECT_EQ(ProbePackets(out, "v").size(), static_cast<size_t>(kAllVideoPackets));
    EXPECT_TRUE(PartFiles(outDir).empty());
}

TEST_F(WriteError, FileSizeLimitEndsTheConversionAtTheFailedWrite)
{
    FileSizeLimit limit(128 * 1024);
    if (!limit.active()) GTEST_SKIP() << "cannot lower the file size limit";
    ExpectFailureMidway(dir / "out", EFBIG);
}

TEST_F(WriteError, FullTmpfsEndsTheConversionAtTheFailedWrite)
{
    TmpfsMount small(dir / "small", "size=128k");
    if (!small.mounted()) GTEST_SKIP() << "mounting a tmpfs needs root";
    ExpectFailureMidway(dir / "small", ENOSPC);
}

TEST_F(WriteError, TrailerThatDoesNotFitFailsAfterEveryPacket)
{
    // The size of the finished file less a few bytes: every packet fits, the index at the end does not.
    ConvertInProcess(dir / "good.mp4");
    ASSERT_EQ(host.outcomes[0].result, ConversionResult::Converted);
    const auto full = static_cast<rlim_t>(fs::file_size(dir / "good.mp4"));
    ASSERT_GT(full, 1000u);

    FileSizeLimit limit(full - 16);
    if (!limit.active()) GTEST_SKIP() << "cannot lower the file size limit";
    ConvertInProcess(dir / "cam.mp4");
    const ConversionOutcome& o = host.outcomes[0];
    EXPECT_EQ(o.result, ConversionResult::Failed);
    EXPECT_TRUE(o.writeFailed);
    EXPECT_EQ(o.problem.error, EFBIG);
    EXPECT_EQ(cli::ProblemReason(o.problem), AvErrorText(AVERROR(EFBIG)));
    EXPECT_EQ(o.videoPackets, kAllVideoPackets);
    ASSERT_FALSE(host.statuses.empty());
    EXPECT_EQ(host.statuses.back().second, "状态: [cam.h264] -> [cam.mp4] 转换失败");
    EXPECT_FALSE(AnyStatusSays(kCompleted));
    EXPECT_FALSE(FileExists(dir / "cam.mp4"));
    EXPECT_EQ(PartFiles(dir.path()), std::vector<std::string>{});

    RunResult r = Cli({"--json", "-o", dir / "cli"});
    EXPECT_EQ(r.exitCode, 1);
    auto json = OnlyJsonLine(r);
    EXPECT_EQ(json["outcome"], "failed");
    // Every packet reached libavformat, but no MP4 holds them.
    EXPECT_EQ(json["video_packets"], "0");
    EXPECT_EQ(json["media_duration"], "0");
}

TEST_F(WriteError, OutputFolderThatCannotHoldAFile)
{
    // Root writes through permission bits, so a read-only folder is a read-only mount there.
    std::unique_ptr<TmpfsMount> readOnly;
    const std::string roDir = dir / "readonly";
    if (geteuid() == 0) {
        readOnly = std::make_unique<TmpfsMount>(roDir, "size=64k", MS_RDONLY);
    } else {
        fs::create_directories(roDir);
        fs::permissions(roDir, fs::perms::owner_read | fs::perms::owner_exec);
    }
    const bool haveReadOnly = geteuid() != 0 || readOnly->mounted();
    const int readOnlyError = geteuid() == 0 ? EROFS : EACCES;
    std::ofstream(dir / "plainfile") << "x";

    // The command line makes a missing -o folder and checks that it has one before converting.
    enum class CliDoes { CreatesIt, RefusesIt, FailsToConvert };
    struct Case {
        const char* name;
        std::string folder;
        CliDoes cli;
    } cases[] = {
        {"missing", dir / "no/such/folder", CliDoes::CreatesIt},
        {"a regular file", dir / "plainfile", CliDoes::RefusesIt},
        {"below a regular file", dir / "plainfile/sub", CliDoes::RefusesIt},
        {"read-only", roDir, CliDoes::FailsToConvert},
    };
    for (const Case& c : cases) {
        if (c.folder == roDir && !haveReadOnly) continue;
        const std::string out = c.folder + "/cam.mp4";
        ConvertInProcess(out);
        const ConversionOutcome& o = host.outcomes[0];
        EXPECT_EQ(o.result, ConversionResult::Failed) << c.name;
        EXPECT_FALSE(o.writeFailed) << c.name;
        EXPECT_TRUE(host.Traced("Could not open " + out)) << c.name;
        EXPECT_TRUE(host.statuses.empty()) << c.name;
        EXPECT_FALSE(FileExists(out)) << c.name;
        if (c.cli == CliDoes::CreatesIt) continue;

        RunResult r = Cli({"--json", "-o", c.folder});
        EXPECT_EQ(r.exitCode, 1) << c.name;
        if (c.cli == CliDoes::RefusesIt) {
            EXPECT_EQ(r.out, "") << c.name;
            EXPECT_NE(r.err.find("cannot create the output folder " + c.folder), std::string::npos) << c.name << r.err;
        } else {
            auto json = OnlyJsonLine(r);
            EXPECT_EQ(json["outcome"], "failed") << c.name;
            EXPECT_EQ(json["error"], "could not create " + out + ": " + AvErrorText(AVERROR(readOnlyError))) << c.name;
        }
        EXPECT_FALSE(FileExists(out)) << c.name;
    }
    if (!haveReadOnly) std::cout << "read-only folder not tried: no tmpfs mount\n";
    if (geteuid() != 0) fs::permissions(roDir, fs::perms::owner_all);
    EXPECT_EQ(ReadFile(Recording()), *s_bytes);
}

// Someone who can write to the output folder swaps the temporary file, half way through, for a
// link to a file they cannot read or to a FIFO. The conversion must fail without reading through
// the link (faststart's second pass included), leave the name it would have taken as it was and
// the link where it was put, and never wait on the FIFO.
TEST_F(WriteError, TemporaryFileSwappedForALinkMidwayFailsWithoutReadingThroughIt)
{
    const std::string outDir = dir / "out";
    fs::create_directories(outDir);
    const std::string out = outDir + "/cam.mp4";
    const std::string secret = dir / "secret";
    std::string secretBytes(2 * 1024 * 1024, '\0');
    std::mt19937 random(9);
    for (char& b : secretBytes) b = static_cast<char>(random());
    std::ofstream(secret, std::ios::binary) << secretBytes;
    const std::string fifo = dir / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string earlier = "an earlier MP4";
    alarm(240);  // ends the test as failed should anything wait on the FIFO
    for (const std::string& target : {secret, fifo}) {
        for (bool faststart : {false, true}) {
            for (bool hadEarlier : {false, true}) {
                const std::string what = target + (faststart ? ", faststart" : "") + (hadEarlier ? ", over an earlier MP4" : "");
                fs::remove(out);
                if (hadEarlier) std::ofstream(out) << earlier;
                std::string part;
                MidwayHost swapping([&] {
                    const std::vector<std::string> parts = PartFiles(outDir);
                    ASSERT_EQ(parts.size(), 1u);
                    part = outDir + "/" + parts[0];
                    const std::string planted = outDir + "/planted";
                    ASSERT_EQ(symlink(target.c_str(), planted.c_str()), 0);
                    ASSERT_EQ(rename(planted.c_str(), part.c_str()), 0);
                });
                ConversionRequest request;
                request.inputPath = Recording();
                request.outputPath = out;
                request.inName = "cam.h264";
                request.outName = "cam.mp4";
                request.faststart = faststart;
                const ConversionOutcome o = Conversion(std::move(request), swapping).Run();
                ASSERT_TRUE(swapping.acted()) << what;
                EXPECT_EQ(o.result, ConversionResult::Failed) << what;
                EXPECT_TRUE(o.writeFailed) << what;
                EXPECT_FALSE(o.written) << what;
                EXPECT_EQ(o.problem.error, ESTALE) << what;
                EXPECT_EQ(o.videoPackets, kAllVideoPackets) << what;
                ASSERT_FALSE(swapping.statuses.empty());
                EXPECT_EQ(swapping.statuses.back().second, "状态: [cam.h264] -> [cam.mp4] 转换失败") << what;
                if (hadEarlier)
                    EXPECT_EQ(ReadFile(out), earlier) << what;
                else
                    EXPECT_FALSE(fs::exists(fs::symlink_status(out))) << what;
                EXPECT_TRUE(fs::is_symlink(part)) << what;
                EXPECT_EQ(fs::read_symlink(part).string(), target) << what;
                EXPECT_TRUE(ReadFile(secret) == secretBytes) << what;
                for (const auto& e : fs::directory_iterator(outDir)) {
                    if (!e.is_regular_file() || fs::equivalent(e.path(), secret)) continue;
                    EXPECT_EQ(ReadFile(e.path()).find(secretBytes.substr(4096, 64)), std::string::npos) << what;
                }
                fs::remove(part);
            }
        }
    }
    alarm(0);
    EXPECT_EQ(ReadFile(Recording()), *s_bytes);
}

// The same from outside: the command line is stopped the moment its temporary file appears, the
// file is swapped for a link to a FIFO, and it goes on.
TEST_F(WriteError, CommandLineFailsWhenItsTemporaryFileIsSwapped)
{
    const std::string outDir = dir / "out";
    fs::create_directories(outDir);
    const std::string fifo = dir / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    PartFileWatch watch(outDir);
    Child cli({Convert(), "--json", "--faststart", "-o", outDir, Recording()});
    const std::string name = watch.StopAtFirstWrite(cli.pid());
    ASSERT_FALSE(name.empty());
    const std::string part = outDir + "/" + name;
    ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(part)));  // stopped before its end
    ASSERT_EQ(symlink(fifo.c_str(), (outDir + "/planted").c_str()), 0);
    ASSERT_EQ(rename((outDir + "/planted").c_str(), part.c_str()), 0);
    kill(cli.pid(), SIGCONT);
    ASSERT_TRUE(EndsWithin(cli.pid(), std::chrono::seconds(120))) << "waits on the FIFO";
    RunResult r = cli.Finish();
    EXPECT_EQ(r.exitCode, 1) << r.err;
    auto json = OnlyJsonLine(r);
    EXPECT_EQ(json["outcome"], "failed");
    EXPECT_EQ(json["video_packets"], "0");  // none reached an MP4
    EXPECT_FALSE(fs::exists(fs::symlink_status(outDir + "/cam.mp4")));
    EXPECT_TRUE(fs::is_symlink(part));
    EXPECT_EQ(fs::read_symlink(part).string(), fifo);
}

// Two runs onto one output name: the second is refused before it converts anything, the first
// goes on with its temporary file and finishes.
TEST_F(WriteError, ASecondRunOntoTheSameNameIsRefusedWhileTheFirstWrites)
{
    const std::string outDir = dir / "out";
    fs::create_directories(outDir);
    PartFileWatch watch(outDir);
    Child first({Convert(), "--json", "-o", outDir, Recording()});
    const std::string name = watch.StopAtFirstWrite(first.pid());
    ASSERT_FALSE(name.empty());
    ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(outDir + "/" + name)));

    RunResult second = Cli({"--json", "-o", outDir});
    EXPECT_EQ(second.exitCode, 1) << second.err;
    auto json = OnlyJsonLine(second);
    EXPECT_EQ(json["outcome"], "failed");
    EXPECT_EQ(json["video_packets"], "0");
    EXPECT_EQ(json["error"].rfind("could not create " + outDir + "/cam.mp4", 0), 0u) << json["error"];
    EXPECT_EQ(PartFiles(outDir), std::vector<std::string>{name});

    kill(first.pid(), SIGCONT);
    ASSERT_TRUE(EndsWithin(first.pid(), std::chrono::seconds(120)));
    RunResult r = first.Finish();
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(OnlyJsonLine(r)["outcome"], "converted");
    EXPECT_EQ(ProbePackets(outDir + "/cam.mp4", "v").size(), static_cast<size_t>(kAllVideoPackets));
    EXPECT_EQ(DecodeErrors(outDir + "/cam.mp4"), "");
    EXPECT_TRUE(PartFiles(outDir).empty());
}

}  // namespace
}  // namespace kestrel::test

// kestrel-convert --watch: what arrives in a watched folder is converted once it is complete, once
// per arrival, and survives a restart; a signal lets the running conversion finish.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "mp4out/incomplete_mark.h"
#include "tests/e2e/cli_thread_fail.h"
#include "tests/e2e/e2e_util.h"
#include "tests/support/flat_json.h"

namespace kestrel::test {
namespace {

namespace fs = std::filesystem;
using Json = std::map<std::string, std::string>;

// Longer than any busy machine needs; the tests wait for what they expect, never for a time.
constexpr auto kPatience = std::chrono::seconds(90);

std::vector<Json> Conversions(const std::string& out)
{
    std::vector<Json> objects;
    for (Json& j : ParseJsonLines(out))
        if (j["kind"] == "conversion") objects.push_back(std::move(j));
    return objects;
}

// The conversion objects of a recording, by the name of its file.
std::vector<Json> Of(const std::vector<Json>& objects, const std::string& name)
{
    std::vector<Json> mine;
    for (const Json& j : objects)
        if (fs::path(j.at("input")).filename() == name) mine.push_back(j);
    return mine;
}

// Only whole lines: the one being written may not be complete yet.
std::string WholeLines(std::string text)
{
    text.resize(text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1);
    return text;
}

// Waits until the watch has said something of name, and gives all it said of everything.
std::vector<Json> WaitFor(const Child& watch, const std::string& name)
{
    const auto until = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < until && !EndsWithin(watch.pid(), std::chrono::milliseconds(0))) {
        const std::vector<Json> objects = Conversions(WholeLines(watch.OutSoFar()));
        if (!Of(objects, name).empty()) return objects;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ADD_FAILURE() << "nothing said of " << name << "; so far:\n" << watch.OutSoFar();
    return {};
}

// Once the watch has said that it watches, no write is missed.
void WaitUntilWatching(const Child& watch)
{
    const auto until = std::chrono::steady_clock::now() + kPatience;
    while (watch.ErrSoFar().find("kestrel-convert: watching ") == std::string::npos && std::chrono::steady_clock::now() < until &&
           !EndsWithin(watch.pid(), std::chrono::milliseconds(0)))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_NE(watch.ErrSoFar().find("kestrel-convert: watching "), std::string::npos) << watch.ErrSoFar();
}

// The frames of a recording of the stream n times over, as the converter writes them.
std::vector<std::string> RepeatedHashes(int n)
{
    const std::vector<std::string> once = FrameHashes(DataFile(kH264));
    std::vector<std::string> all;
    for (int i = 0; i < n; ++i) all.insert(all.end(), once.begin(), once.end());
    all.insert(all.begin(), all.front());
    return all;
}

// The first stop request. The Windows program under wine (KESTREL_PROGRAM_DIR's wrappers) gets
// SIGINT, which wine turns into Ctrl-C: a SIGTERM would end the wine process at once.
RunResult Stop(Child& watch)
{
    kill(watch.pid(), std::getenv("KESTREL_PROGRAM_DIR") != nullptr ? SIGINT : SIGTERM);
    return watch.Finish();
}

class CliWatch : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(in);
        MakeRecording(source, {"--audio", "alaw", DataFile(kH264)});
        // The oracle for timestamps: the same recording converted once by the ordinary command.
        RunResult r = RunProgram({Convert(), "-q", "-o", dir / "oracle", source});
        ASSERT_EQ(r.exitCode, 0) << r.err;
    }
    std::vector<std::string> Watch(std::vector<std::string> extra = {}) const
    {
        std::vector<std::string> argv = {Convert(), "--watch", in, "--json", "--settle", "1"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        return argv;
    }
    // A recording made outside the folder, moved in whole.
    void MoveIn(const std::string& name, const std::string& folder = "") const
    {
        const std::string outside = dir / ("outside-" + name);
        fs::copy_file(source, outside);
        fs::rename(outside, (folder.empty() ? in : folder) + "/" + name);
    }
    // The MP4 plays, holds every frame of the recording, and its packets are timed as the
    // ordinary conversion times them.
    void ExpectWhole(const std::string& mp4) const
    {
        EXPECT_EQ(DecodeErrors(mp4), "") << mp4;
        EXPECT_EQ(FrameHashes(mp4), ExpectedHashes(kH264)) << mp4;
        const std::vector<ProbedPacket> got = ProbePackets(mp4, "v");
        const std::vector<ProbedPacket> want = ProbePackets(dir / "oracle/source.mp4", "v");
        ASSERT_EQ(got.size(), want.size()) << mp4;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].pts, want[i].pts) << mp4 << " packet " << i;
            EXPECT_EQ(got[i].dts, want[i].dts) << mp4 << " packet " << i;
        }
        EXPECT_EQ(ProbePackets(mp4, "a").size(), ProbePackets(dir / "oracle/source.mp4", "a").size()) << mp4;
        EXPECT_FALSE(IsMarkedIncomplete(mp4)) << mp4;
    }

    TempDir dir;
    const std::string in = dir / "in";
    const std::string source = dir / "source.h264";
};

TEST_F(CliWatch, ARecordingWrittenSlowlyIsConvertedOnceAfterItsLastByte)
{
    Child watch(Watch({"-j", "2"}));
    WaitUntilWatching(watch);
    const std::string bytes = ReadFile(source);
    const int fd = open((in + "/slow.h264").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    // Four steps through the one descriptor, each pause longer than the settle interval: a watch
    // that took a rest for the end would convert a part.
    const size_t step = bytes.size() / 4 + 1;
    for (size_t at = 0; at < bytes.size(); at += step) {
        const size_t n = std::min(step, bytes.size() - at);
        ASSERT_EQ(write(fd, bytes.data() + at, n), static_cast<ssize_t>(n));
        std::this_thread::sleep_for(std::chrono::milliseconds(1600));
    }
    ASSERT_EQ(close(fd), 0);
    WaitFor(watch, "slow.h264");
    // Something that arrives later marks how far the watch has got.
    MoveIn("later.h264");
    const std::vector<Json> objects = WaitFor(watch, "later.h264");
    const RunResult r = Stop(watch);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const std::vector<Json> slow = Of(objects, "slow.h264");
    ASSERT_EQ(slow.size(), 1u) << r.out;
    EXPECT_EQ(slow[0].at("outcome"), "converted");
    EXPECT_EQ(slow[0].at("position"), std::to_string(bytes.size()));
    ExpectWhole(in + "/slow.mp4");
    ExpectWhole(in + "/later.mp4");
    ExpectValidJson(r.out);
}

TEST_F(CliWatch, RecordingsMovedInAndIntoNewSubfoldersAreConvertedIntoTheOutputTree)
{
    Child watch(Watch({"-r", "-o", dir / "out"}));
    WaitUntilWatching(watch);
    MoveIn("moved.h264");
    WaitFor(watch, "moved.h264");
    // A subfolder made after the start, and one moved in with a recording already inside.
    fs::create_directories(in + "/made/deeper");
    MoveIn("deep.h264", in + "/made/deeper");
    fs::create_directories(dir / "brought");
    fs::copy_file(source, dir / "brought/inside.h264");
    fs::rename(dir / "brought", in + "/brought");
    WaitFor(watch, "deep.h264");
    const std::vector<Json> objects = WaitFor(watch, "inside.h264");
    const RunResult r = Stop(watch);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    for (const char* name : {"moved.h264", "deep.h264", "inside.h264"}) {
        ASSERT_EQ(Of(objects, name).size(), 1u) << name << "\n" << r.out;
        EXPECT_EQ(Of(objects, name)[0].at("outcome"), "converted") << name;
    }
    ExpectWhole(dir / "out/moved.mp4");
    ExpectWhole(dir / "out/made/deeper/deep.mp4");
    ExpectWhole(dir / "out/brought/inside.mp4");
}

// Each conversion's lines go into the manifest as it ends, and sha256sum -c checks them; a
// manifest with a name an MP4 could come to have is refused before anything is watched.
TEST_F(CliWatch, ConversionsGoIntoTheManifestAsTheyEnd)
{
    const std::string sums = dir / "out/SHA256SUMS";
    fs::create_directories(dir / "out");
    Child watch(Watch({"-o", dir / "out", "--manifest", sums}));
    WaitUntilWatching(watch);
    MoveIn("first.h264");
    WaitFor(watch, "first.h264");
    MoveIn("second.h264");
    const std::vector<Json> objects = WaitFor(watch, "second.h264");
    const RunResult r = Stop(watch);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    ExpectWhole(dir / "out/first.mp4");
    ExpectWhole(dir / "out/second.mp4");
    const std::string manifest = ReadFile(sums);
    EXPECT_EQ(std::count(manifest.begin(), manifest.end(), '\n'), 4) << manifest;
    for (const char* name : {"first", "second"}) {
        ASSERT_EQ(Of(objects, std::string(name) + ".h264").size(), 1u) << name;
        const Json j = Of(objects, std::string(name) + ".h264")[0];
        EXPECT_NE(manifest.find(j.at("input_sha256") + "  "), std::string::npos) << name << "\n" << manifest;
        EXPECT_NE(manifest.find(j.at("output_sha256") + "  " + name + ".mp4\n"), std::string::npos) << manifest;
    }
    const RunResult check = RunProgram({"sha256sum", "-c", "--strict", "SHA256SUMS"}, dir / "out");
    EXPECT_EQ(check.exitCode, 0) << check.out << check.err;

    const RunResult refused = RunProgram(Watch({"-o", dir / "out", "--manifest", dir / "out/sums.mp4"}));
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.err.find("cannot use the manifest"), std::string::npos) << refused.err;
    EXPECT_FALSE(FileExists(dir / "out/sums.mp4"));
}

TEST_F(CliWatch, ARestartConvertsWhatArrivedMeanwhileAndRepeatsNothing)
{
    fs::copy_file(source, in + "/first.h264");
    struct stat before {};
    {
        Child watch(Watch());
        WaitFor(watch, "first.h264");
        const RunResult r = Stop(watch);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        ASSERT_EQ(stat((in + "/first.mp4").c_str(), &before), 0);
    }
    // Copied in while no watch ran: no event of its writes was seen, so it is converted once it
    // has stayed unchanged for the settle interval.
    fs::copy_file(source, in + "/meanwhile.h264");
    Child watch(Watch());
    const std::vector<Json> objects = WaitFor(watch, "meanwhile.h264");
    const RunResult r = Stop(watch);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    ASSERT_EQ(Of(objects, "meanwhile.h264").size(), 1u) << r.out;
    EXPECT_EQ(Of(objects, "meanwhile.h264")[0].at("outcome"), "converted");
    const std::vector<Json> first = Of(Conversions(r.out), "first.h264");
    ASSERT_EQ(first.size(), 1u) << r.out;
    EXPECT_EQ(first[0].at("outcome"), "kept");
    struct stat after {};
    ASSERT_EQ(stat((in + "/first.mp4").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    ExpectWhole(in + "/meanwhile.mp4");
}

TEST_F(CliWatch, AFileItsWriterKeepsOpenIsNotConvertedUntilClosed)
{
    Child watch(Watch());
    WaitUntilWatching(watch);
    const std::string bytes = ReadFile(source);
    const int fd = open((in + "/open.h264").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    // Every byte is there and unchanged for longer than the settle interval, but still open.
    std::this_thread::sleep_for(std::chrono::milliseconds(3000));
    MoveIn("marker.h264");
    const std::vector<Json> objects = WaitFor(watch, "marker.h264");
    EXPECT_TRUE(Of(objects, "open.h264").empty()) << watch.OutSoFar();
    EXPECT_FALSE(FileExists(in + "/open.mp4"));
    ASSERT_EQ(close(fd), 0);
    WaitFor(watch, "open.h264");
    const RunResult r = Stop(watch);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(Of(Conversions(r.out), "open.h264").size(), 1u) << r.out;
    ExpectWhole(in + "/open.mp4");
}

TEST_F(CliWatch, PlantedFilesAreRefusedWithoutAHang)
{
    // A FIFO named like a recording and a link to something that is not one, among a recording.
    ASSERT_EQ(mkfifo((in + "/fifo.h264").c_str(), 0600), 0);
    fs::create_symlink(DataFile(kH264), in + "/link.h264");
    fs::copy_file(source, in + "/real.h264");
    Child watch(Watch());
    WaitFor(watch, "fifo.h264");
    WaitFor(watch, "link.h264");
    const std::vector<Json> objects = WaitFor(watch, "real.h264");
    const RunResult r = Stop(watch);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(Of(objects, "fifo.h264").at(0).at("outcome"), "converted");
    EXPECT_NE(Of(objects, "link.h264").at(0).at("outcome"), "converted");
    ExpectWhole(in + "/real.mp4");
}

TEST_F(CliWatch, AFolderThatCannotBeWatchedEndsWithAReason)
{
    fs::create_directories(dir / "locked");
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    fs::permissions(dir / "locked", fs::perms::owner_all);
    ASSERT_EQ(RunProgram({"touch", dir / "file.h264"}).exitCode, 0);
    struct Case {
        std::string folder;
        bool unprivileged;
        std::string reason;
    } cases[] = {
        {dir / "missing", false, "No such file or directory"},
        {dir / "file.h264", false, "Not a directory"},
        {dir / "locked", true, "Permission denied"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv = {Convert(), "--watch", c.folder};
        if (c.unprivileged && geteuid() == 0) {
            const passwd* pw = getpwnam("nobody");
            if (pw == nullptr) continue;
            argv.insert(argv.begin(), {"setpriv", "--reuid=" + std::to_string(pw->pw_uid),
                                       "--regid=" + std::to_string(pw->pw_gid), "--clear-groups"});
            if (RunProgram({argv[0], argv[1], argv[2], argv[3], "true"}).exitCode != 0) continue;
        }
        const RunResult r = RunProgram(argv);
        EXPECT_EQ(r.exitCode, 1) << c.folder;
        EXPECT_EQ(r.err, "kestrel-convert: cannot watch folder " + c.folder + ": " + c.reason + "\n") << c.folder;
    }
}

TEST_F(CliWatch, AWatchedFolderThatGoesAwayEndsTheWatch)
{
    Child watch(Watch());
    MoveIn("before.h264");
    WaitFor(watch, "before.h264");
    fs::rename(in, dir / "elsewhere");
    ASSERT_TRUE(EndsWithin(watch.pid(), kPatience));
    const RunResult r = watch.Finish();
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("kestrel-convert: the watched folder " + in + " was removed or moved away\n"), std::string::npos)
        << r.err;
}

// The watch with -v and its stderr a pipe that is not read: the trace lines of a long ADPCM
// recording fill it, and the conversion hangs in a write in the middle of the recording.
class BlockedWatch {
public:
    BlockedWatch(const std::vector<std::string>& args, const std::string& outPath, const std::string& arriving,
                 const std::string& into)
        : m_child(args, outPath)
    {
        fs::rename(arriving, into);
        m_bBlocked = m_child.WaitUntilBlocked(static_cast<int>(kPatience.count()));
    }
    bool Blocked() const { return m_bBlocked; }
    pid_t pid() const { return m_child.pid(); }
    std::string Drain() { return m_child.Drain(); }
    int Wait() { return m_child.Wait(); }

private:
    StderrBlockedChild m_child;
    bool m_bBlocked = false;
};

TEST_F(CliWatch, ASignalDuringAConversionLetsItFinishASecondEndsAtOnce)
{
    struct Case {
        int signals;
        int status;
    } cases[] = {{1, 0}, {2, 143}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.signals);
        fs::remove_all(in);
        fs::create_directories(in);
        const std::string rec = dir / "long.h264";
        MakeRecording(rec, {"--audio", "adpcm", "--adpcm-bytes", "64", "--repeat", "20", DataFile(kH264)});
        const std::string outPath = dir / "stdout.txt";
        BlockedWatch watch(Watch({"-v"}), outPath, rec, in + "/long.h264");
        ASSERT_TRUE(watch.Blocked()) << "the conversion never filled stderr";
        ASSERT_FALSE(PartFiles(in).empty()) << "no conversion is running";
        // Waiting behind it (-j 1) when the signal comes: not started, so left for the next start.
        MoveIn("queued.h264");
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        for (int i = 0; i < c.signals; ++i) {
            kill(watch.pid(), SIGTERM);
            // The second must come after the first has been taken, not merged with it.
            if (i + 1 < c.signals) std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
        const std::string err = watch.Drain();
        EXPECT_EQ(watch.Wait(), c.status) << err.substr(err.size() > 2000 ? err.size() - 2000 : 0);
        const std::string mp4 = in + "/long.mp4";
        if (c.signals == 2) {
            EXPECT_NE(err.find("kestrel-convert: ended at once while writing " + mp4 +
                               ": it was not made; its hidden temporary .part file is left where it would be\n"),
                      std::string::npos)
                << err.substr(err.size() > 2000 ? err.size() - 2000 : 0);
            EXPECT_FALSE(FileExists(mp4));
            EXPECT_EQ(PartFiles(in).size(), 1u);
            continue;
        }
        EXPECT_FALSE(FileExists(in + "/queued.mp4"));
        const std::vector<Json> objects = Conversions(ReadFile(outPath));
        ASSERT_EQ(objects.size(), 1u) << ReadFile(outPath);
        EXPECT_EQ(objects[0].at("outcome"), "converted");
        // The whole recording, not what had been read at the signal.
        EXPECT_EQ(DecodeErrors(mp4), "");
        EXPECT_EQ(FrameHashes(mp4), RepeatedHashes(20));
        EXPECT_FALSE(IsMarkedIncomplete(mp4));
        EXPECT_TRUE(PartFiles(in).empty());
    }
}

TEST_F(CliWatch, WhatBecomesOfAnMp4ThatIsThereWhenItsRecordingArrives)
{
    // An MP4 from elsewhere, and one that a stopped conversion marked (made by ffmpeg, not by us).
    fs::copy_file(dir / "oracle/source.mp4", in + "/theirs.mp4");
    const std::string theirs = ReadFile(in + "/theirs.mp4");
    // What a conversion killed hard over it left: gone once the name is looked at, though kept.
    std::ofstream(in + "/.theirs.mp4.Stale001.part") << "left by a conversion killed hard";
    fs::copy_file(source, in + "/marked.h264");
    RunResult mark = RunProgram({"ffmpeg", "-v", "error", "-i", dir / "oracle/source.mp4", "-t", "0.5", "-c", "copy",
                                 "-metadata", "comment=incomplete: stopped", in + "/marked.mp4"});
    ASSERT_EQ(mark.exitCode, 0) << mark.err;
    ASSERT_TRUE(IsMarkedIncomplete(in + "/marked.mp4"));
    Child watch(Watch());
    WaitUntilWatching(watch);
    WaitFor(watch, "marked.h264");
    MoveIn("theirs.h264");
    MoveIn("again.h264");
    WaitFor(watch, "again.h264");
    // Uploaded again, longer: written over through one descriptor, then closed.
    MakeRecording(dir / "twice.h264", {"--audio", "alaw", "--repeat", "2", DataFile(kH264)});
    const std::string twice = ReadFile(dir / "twice.h264");
    const int fd = open((in + "/again.h264").c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, twice.data(), twice.size()), static_cast<ssize_t>(twice.size()));
    ASSERT_EQ(close(fd), 0);
    const auto until = std::chrono::steady_clock::now() + kPatience;
    while (Of(Conversions(WholeLines(watch.OutSoFar())), "again.h264").size() < 2 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const RunResult r = Stop(watch);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const std::vector<Json> objects = Conversions(r.out);
    struct Want {
        const char* name;
        std::vector<std::string> outcomes;
    } wants[] = {
        {"marked.h264", {"converted"}},         // no conversion of it stood there
        {"theirs.h264", {"kept"}},              // not this run's to replace
        {"again.h264", {"converted", "converted"}},  // this run's own, made again from the new bytes
    };
    for (const Want& w : wants) {
        std::vector<std::string> got;
        for (const Json& j : Of(objects, w.name)) got.push_back(j.at("outcome"));
        EXPECT_EQ(got, w.outcomes) << w.name << "\n" << r.out;
    }
    ExpectWhole(in + "/marked.mp4");
    EXPECT_TRUE(ReadFile(in + "/theirs.mp4") == theirs) << "an MP4 from elsewhere changed";
    EXPECT_TRUE(PartFiles(in).empty());
    EXPECT_EQ(DecodeErrors(in + "/again.mp4"), "");
    EXPECT_EQ(FrameHashes(in + "/again.mp4"), RepeatedHashes(2));
}

TEST_F(CliWatch, WhereNoThreadCanStartItConvertsOnItsOwnThread)
{
    // The first two starts: the thread that waits for signals, and the one conversion thread.
    std::vector<std::string> argv = FailingThreadStarts("1,2");
    const std::vector<std::string> watchArgs = Watch();
    argv.insert(argv.end(), watchArgs.begin(), watchArgs.end());
    Child watch(argv);
    WaitUntilWatching(watch);
    MoveIn("alone.h264");
    const std::vector<Json> objects = WaitFor(watch, "alone.h264");
    const RunResult r = Stop(watch);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("kestrel-convert: warning: cannot start a thread: Resource temporarily unavailable; converting one "
                         "recording at a time\n"),
              std::string::npos)
        << r.err;
    ASSERT_EQ(Of(objects, "alone.h264").size(), 1u);
    EXPECT_EQ(Of(objects, "alone.h264")[0].at("outcome"), "converted");
    ExpectWhole(in + "/alone.mp4");
}

TEST_F(CliWatch, WhereInotifyIsUsedUpTheScansAloneFindWhatArrives)
{
    // Another user's inotify instances can be used up without touching the machine's settings:
    // a helper takes them all and hands them on to the watch it runs.
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to run the watch as a user whose instances it may take";
    const passwd* pw = getpwnam("nobody");
    const long limit = std::stol("0" + ReadFile("/proc/sys/fs/inotify/max_user_instances"));
    if (pw == nullptr || limit <= 0 || limit > 8192 || !FileExists("/usr/bin/python3"))
        GTEST_SKIP() << "no user nobody, no small instance limit, or no system python3 for the helper";
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    fs::permissions(in, fs::perms::all);
    const char* takeAll =
        "import ctypes, os, sys\n"
        "libc = ctypes.CDLL(None)\n"
        "n = 0\n"
        "while libc.inotify_init() >= 0 and n < 100000: n += 1\n"
        "os.execv(sys.argv[1], sys.argv[1:])\n";
    std::vector<std::string> argv = {"setpriv", "--reuid=" + std::to_string(pw->pw_uid), "--regid=" + std::to_string(pw->pw_gid),
                                     "--clear-groups", "/usr/bin/python3", "-c", takeAll};
    const std::vector<std::string> watchArgs = Watch();
    argv.insert(argv.end(), watchArgs.begin(), watchArgs.end());
    Child watch(argv);
    WaitUntilWatching(watch);
    EXPECT_NE(watch.ErrSoFar().find("kestrel-convert: warning: cannot watch for changes (Too many open files): recordings "
                                    "count as complete once unchanged for 1 s\n"),
              std::string::npos)
        << watch.ErrSoFar();
    MoveIn("scanned.h264");
    const std::vector<Json> objects = WaitFor(watch, "scanned.h264");
    const RunResult r = Stop(watch);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    ASSERT_EQ(Of(objects, "scanned.h264").size(), 1u);
    EXPECT_EQ(Of(objects, "scanned.h264")[0].at("outcome"), "converted");
    ExpectWhole(in + "/scanned.mp4");
}

TEST_F(CliWatch, WithoutJsonEachConversionIsOneStatusLine)
{
    // The line is the one the ordinary command ends a conversion with.
    fs::copy_file(source, dir / "a.h264");
    const RunResult plain = RunProgram({Convert(), dir / "a.h264"});
    ASSERT_EQ(plain.exitCode, 0) << plain.err;
    std::string lines = WholeLines(plain.out);
    ASSERT_FALSE(lines.empty());
    lines.pop_back();
    const std::string last = lines.substr(lines.rfind('\n') + 1) + "\n";
    Child watch({Convert(), "--watch", in, "--settle", "1"});
    WaitUntilWatching(watch);
    MoveIn("a.h264");
    const auto until = std::chrono::steady_clock::now() + kPatience;
    while (watch.OutSoFar().find(last) == std::string::npos && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const RunResult r = Stop(watch);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, last);
    ExpectWhole(in + "/a.mp4");
}

}  // namespace
}  // namespace kestrel::test

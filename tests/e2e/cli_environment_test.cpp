// kestrel-convert against what its surroundings do to it: folders it may not read, a stdout or
// stderr that cannot be written, threads that cannot be started.
#include <gtest/gtest.h>

#include <cstdlib>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "tests/e2e/cli_thread_fail.h"
#include "tests/e2e/e2e_util.h"
#include "tests/support/flat_json.h"

namespace kestrel::test {
namespace {

namespace fs = std::filesystem;

const char* const kNoSpace = "kestrel-convert: write error: No space left on device\n";

// Runs argv with stdout and stderr on the given descriptors; -1 captures that stream instead.
RunResult RunWithStreams(std::vector<std::string> argv, int outFd, int errFd, const std::string& cwd)
{
    RunResult result;
    char outName[] = "/tmp/kestrel_out_XXXXXX";
    char errName[] = "/tmp/kestrel_err_XXXXXX";
    const int out = mkstemp(outName);
    const int err = mkstemp(errName);
    unlink(outName);
    unlink(errName);
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_RDONLY);
        dup2(null, 0);
        dup2(outFd >= 0 ? outFd : out, 1);
        dup2(errFd >= 0 ? errFd : err, 2);
        if (chdir(cwd.c_str()) != 0) _exit(126);
        std::vector<char*> args;
        for (std::string& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    for (auto [fd, text] : {std::pair{out, &result.out}, std::pair{err, &result.err}}) {
        char buf[65536];
        for (ssize_t n; (n = pread(fd, buf, sizeof buf, static_cast<off_t>(text->size()))) > 0;)
            text->append(buf, static_cast<size_t>(n));
        close(fd);
    }
    return result;
}

// argv as an unprivileged user when the tests run as root, whom permissions do not stop; empty
// when no such user can be taken on.
std::vector<std::string> Unprivileged(const std::vector<std::string>& argv)
{
    if (geteuid() != 0) return argv;
    const passwd* pw = getpwnam("nobody");
    if (pw == nullptr) return {};
    std::vector<std::string> as = {"setpriv", "--reuid=" + std::to_string(pw->pw_uid), "--regid=" + std::to_string(pw->pw_gid),
                                   "--clear-groups"};
    std::vector<std::string> probe = as;
    probe.push_back("true");
    if (RunProgram(probe).exitCode != 0) return {};
    as.insert(as.end(), argv.begin(), argv.end());
    return as;
}

class CliEnvironment : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Open to the unprivileged user that some of these tests run as.
        chmod(dir.path().c_str(), 0777);
        MakeRecording(dir / "rec.h264", {"--frames", "8", "--audio", "alaw", DataFile(kH264)});
        chmod((dir / "rec.h264").c_str(), 0644);
    }
    std::string Put(const std::string& to)
    {
        fs::create_directories(fs::path(to).parent_path());
        fs::copy_file(dir / "rec.h264", to, fs::copy_options::overwrite_existing);
        return to;
    }
    // The MP4 of rec.h264 plays with every frame the recording holds.
    static void ExpectPlays(const std::string& mp4)
    {
        EXPECT_EQ(FrameHashes(mp4), ExpectedHashes(kH264, 8)) << mp4;
        EXPECT_EQ(DecodeErrors(mp4), "") << mp4;
    }
    static std::vector<std::string> With(std::vector<std::string> args)
    {
        args.insert(args.begin(), Convert());
        return args;
    }

    TempDir dir;
};

TEST_F(CliEnvironment, FoldersThatCannotBeReadAreNamedAndFailTheRun)
{
    if (Unprivileged({"true"}).empty()) GTEST_SKIP() << "no unprivileged user to run as";
    const std::string in = dir / "in";
    Put(in + "/a.h264");
    Put(in + "/locked/b.h264");
    Put(in + "/sub/c.h264");
    for (const char* d : {"in", "in/sub"}) chmod((dir / d).c_str(), 0777);
    ASSERT_EQ(chmod((in + "/locked").c_str(), 0), 0);
    const std::string named = "kestrel-convert: cannot read folder " + in + "/locked: Permission denied\n";
    const std::string listed = "  " + in + "/locked (folder not read): Permission denied\n";

    // -r: the others are converted, the folder is named at once and in the summary, exit 1.
    RunResult r = RunProgram(Unprivileged(With({"-r", "--json", in})), dir.path());
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_EQ(r.err.rfind(named, 0), 0u) << r.err;
    EXPECT_NE(r.err.find("\n2 converted, 1 folder not read; "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(listed), std::string::npos) << r.err;
    auto json = ParseJsonLines(r.out);
    ASSERT_EQ(json.size(), 2u);
    for (auto& o : json) EXPECT_EQ(o["outcome"], "converted") << o["input"];
    ExpectPlays(in + "/a.mp4");
    ExpectPlays(in + "/sub/c.mp4");

    // The folder itself named: only the error, never "no recordings found".
    r = RunProgram(Unprivileged(With({in + "/locked"})), dir.path());
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, named);

    // --info reads the same folders.
    r = RunProgram(Unprivileged(With({"--info", "-r", in})), dir.path());
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, named);
    EXPECT_NE(r.out.find(in + "/sub/c.h264: "), std::string::npos) << r.out;

    // Without -r the subfolders are not read, so none can fail.
    fs::remove(in + "/a.mp4");
    r = RunProgram(Unprivileged(With({"-q", in})), dir.path());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    ExpectPlays(in + "/a.mp4");
    chmod((in + "/locked").c_str(), 0755);
}

TEST_F(CliEnvironment, AnOutputSubfolderThatCannotBeMadeSaysWhy)
{
    if (Unprivileged({"true"}).empty()) GTEST_SKIP() << "no unprivileged user to run as";
    const std::string in = dir / "in";
    Put(in + "/sub/b.h264");
    for (const char* d : {"in", "in/sub"}) chmod((dir / d).c_str(), 0777);
    // The output folder stands, but its user may not make folders in it.
    fs::create_directories(dir / "out");
    ASSERT_EQ(chmod((dir / "out").c_str(), 0555), 0);
    RunResult r = RunProgram(Unprivileged(With({"-r", "--json", "-o", dir / "out", in})), dir.path());
    EXPECT_EQ(r.exitCode, 1) << r.err;
    const std::string why = "cannot create the output folder " + dir / "out/sub" + ": Permission denied";
    EXPECT_NE(r.err.find("  " + in + "/sub/b.h264 (failed): " + why + "\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("No such file or directory"), std::string::npos) << r.err;
    auto json = ParseJsonLines(r.out);
    ASSERT_EQ(json.size(), 1u) << r.out;
    EXPECT_EQ(json[0]["outcome"], "failed");
    EXPECT_EQ(json[0]["error"], why);
    EXPECT_FALSE(fs::exists(dir / "out/sub"));
    chmod((dir / "out").c_str(), 0755);
}

TEST_F(CliEnvironment, OutputThatCannotBeWrittenIsAnError)
{
    const int full = open("/dev/full", O_WRONLY);
    if (full < 0) GTEST_SKIP() << "no /dev/full";
    const std::string a = dir / "a.h264";
    const std::string b = dir / "b.h264";
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;  // all of stderr
    } outFull[] = {
        {{"--help"}, 1, kNoSpace},
        {{"--version"}, 1, kNoSpace},
        {{"--info", a}, 1, kNoSpace},
        {{"--info", "--json", a}, 1, kNoSpace},
        {{"-q", a}, 0, ""},  // nothing is written to stdout, so nothing fails
    };
    for (const Case& c : outFull) {
        Put(a);
        RunResult r = RunWithStreams(With(c.args), full, -1, dir.path());
        EXPECT_EQ(r.exitCode, c.status) << c.args[0];
        EXPECT_EQ(r.err, c.err) << c.args[0];
    }
    ExpectPlays(dir / "a.mp4");

    // The results of a batch cannot be given: it ends after the first, and says why, last.
    fs::remove(dir / "a.mp4");
    Put(b);
    RunResult r = RunWithStreams(With({"--json", a, b}), full, -1, dir.path());
    EXPECT_EQ(r.exitCode, 1);
    ASSERT_GE(r.err.size(), std::string(kNoSpace).size());
    EXPECT_EQ(r.err.substr(r.err.size() - std::string(kNoSpace).size()), kNoSpace) << r.err;
    // The one not started is counted, not listed.
    EXPECT_NE(r.err.find(", 1 not started; "), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(b + " (not started)"), std::string::npos) << r.err;
    ExpectPlays(dir / "a.mp4");
    EXPECT_FALSE(FileExists(dir / "b.mp4"));

    // A stderr that cannot be written: the result still reaches stdout, the status says it failed.
    fs::remove(dir / "a.mp4");
    r = RunWithStreams(With({"--json", a}), -1, full, dir.path());
    EXPECT_EQ(r.exitCode, 1);
    ASSERT_EQ(ParseJsonLines(r.out).size(), 1u);
    EXPECT_EQ(ParseJsonLines(r.out)[0]["outcome"], "converted");
    ExpectPlays(dir / "a.mp4");
    close(full);

    // A stdout without a reader stops the run quietly, as Ctrl-C does.
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    close(pipeFds[0]);
    fs::remove(dir / "a.mp4");
    r = RunWithStreams(With({"--json", a, b}), pipeFds[1], -1, dir.path());
    close(pipeFds[1]);
    EXPECT_EQ(r.exitCode, 130);
    EXPECT_EQ(r.err.find("write error"), std::string::npos) << r.err;
    ExpectPlays(dir / "a.mp4");
    EXPECT_FALSE(FileExists(dir / "b.mp4"));
}

TEST_F(CliEnvironment, AThreadThatCannotStartFailsOnlyWhatNeedsIt)
{
    // Thread starts, in order: the signal watcher, the second worker of -j 3 (refused: the batch
    // goes on with the one there is), then the first three of the first conversion (it fails; those
    // it can do without, such as reading ahead, it does without).
    std::vector<std::string> argv = FailingThreadStarts("2,3,4,5");
    for (const std::string& a : With({"--json", "-j", "3", Put(dir / "r1.h264"), Put(dir / "r2.h264"), Put(dir / "r3.h264")}))
        argv.push_back(a);
    RunResult r = RunProgram(argv, dir.path());
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_EQ(r.err.rfind("kestrel-convert: warning: cannot start a thread: Resource temporarily unavailable; converting one "
                          "recording at a time\n",
                          0),
              0u)
        << r.err;
    auto json = ParseJsonLines(r.out);
    ASSERT_EQ(json.size(), 3u) << r.err;
    EXPECT_EQ(json[0]["outcome"], "failed");
    EXPECT_FALSE(json[0]["error"].empty());
    EXPECT_FALSE(FileExists(dir / "r1.mp4"));
    for (int i : {1, 2}) {
        EXPECT_EQ(json[i]["outcome"], "converted");
        ExpectPlays(dir / ("r" + std::to_string(i + 1) + ".mp4"));
    }
    EXPECT_TRUE(PartFiles(dir.path()).empty());
}

TEST_F(CliEnvironment, AProcessLimitNeverAbortsTheRun)
{
    // A limit of one process for the user: not even the signal watcher starts.
    std::vector<std::string> limited = With({"--json", "-j", "2", Put(dir / "r1.h264"), Put(dir / "r2.h264")});
    limited.insert(limited.begin(), {"prlimit", "--nproc=1"});
    // LeakSanitizer checks from a thread of its own at exit, which the limit does not allow.
    const char* asan = std::getenv("ASAN_OPTIONS");
    limited.insert(limited.begin(), {"env", std::string("ASAN_OPTIONS=") + (asan != nullptr ? std::string(asan) + ":" : "") + "detect_leaks=0"});
    limited = Unprivileged(limited);
    if (limited.empty()) GTEST_SKIP() << "no unprivileged user to run as";
    RunResult r = RunProgram(limited, dir.path());
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_EQ(r.err.find("terminate"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("kestrel-convert: warning: cannot start a thread: Resource temporarily unavailable"), std::string::npos)
        << r.err;
    auto json = ParseJsonLines(r.out);
    ASSERT_EQ(json.size(), 2u) << r.err;
    for (auto& o : json) {
        EXPECT_EQ(o["outcome"], "failed") << o["input"];
        EXPECT_FALSE(o["error"].empty());
        EXPECT_NE(r.err.find("  " + o["input"] + " (failed): " + o["error"] + "\n"), std::string::npos) << r.err;
    }
    EXPECT_FALSE(FileExists(dir / "r1.mp4"));
    EXPECT_TRUE(PartFiles(dir.path()).empty());
}

}  // namespace
}  // namespace kestrel::test

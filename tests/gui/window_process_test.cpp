// The real kestrel program on the offscreen platform, driven by a Qt input plugin
// (window_driver.cpp) that clicks 转换 and can freeze the process mid-conversion. A conversion
// ended by SIGTERM or SIGHUP, as at logout or shutdown, stops at its next record, its MP4 plays and
// no temporary file is left; a second signal ends it at once and stderr names what it left behind.
// A folder the user may not read, as an unprivileged user, is named in the folder status line.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <thread>
#include <sys/stat.h>

#include "tests/support/probe.h"
#include "tests/support/process.h"

using namespace kestrel::test;

namespace {

constexpr int kRepeats = 1200;  // of the 48-frame stream: 38 minutes, about 60 MB
constexpr size_t kWholeVideo = kRepeats * 48 + 1;  // the first frame is written twice

// Polls waitid until the child reaches state (WSTOPPED or WEXITED, left waitable); false after a minute.
bool WaitFor(int pid, int state)
{
    for (int i = 0; i < 6000; ++i) {
        siginfo_t info{};
        if (waitid(P_PID, static_cast<id_t>(pid), &info, state | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

std::vector<std::string> HiddenEntries(const std::string& dir)
{
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        if (e.path().filename().string().front() == '.') names.push_back(e.path().filename().string());
    return names;
}

class WindowSignalTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_rec = m_dir / "long.h264";
        const RunResult made = RunProgram({BinaryDir() + "/kestrel-mkrec", "-o", m_rec, DataFile("testsrc-h264-320x240.264"),
                                           "--repeat", std::to_string(kRepeats), "--audio", "alaw"});
        ASSERT_EQ(made.exitCode, 0) << made.err;
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        setenv("QT_PLUGIN_PATH", (BinaryDir() + "/tests/gui-plugins").c_str(), 1);
        setenv("QT_QPA_GENERIC_PLUGINS", "kestreldriver", 1);
        setenv("KESTREL_DRIVER_CLICK", "1001", 1);
        setenv("KESTREL_DRIVER_STOP_AT", "2", 1);
    }

    // Starts the window on the recording, lets the driver click 转换 and freeze it at 2 %, sends the
    // signals, lets it go on and waits for its end.
    RunResult ConvertAndSignal(std::initializer_list<int> signals)
    {
        Child window({BinaryDir() + "/kestrel", m_rec});
        if (!WaitFor(window.pid(), WSTOPPED)) {
            ADD_FAILURE() << "the conversion never got going: " << window.OutSoFar();
            return {};
        }
        // Reap the stop so that only the exit is left to wait for.
        siginfo_t info{};
        waitid(P_PID, static_cast<id_t>(window.pid()), &info, WSTOPPED);
        for (int sig : signals) kill(window.pid(), sig);
        kill(window.pid(), SIGCONT);
        // A hang, not a speed: the conversion to the end would take seconds, a stuck close forever.
        EXPECT_TRUE(WaitFor(window.pid(), WEXITED)) << "still running a minute after the signal";
        return window.Finish();
    }

    TempDir m_dir;
    std::string m_rec;
};

TEST(WindowStartTest, WithoutADisplayItSaysSoAndEnds)
{
    const RunResult r = RunProgram({"/usr/bin/env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u", "QT_QPA_PLATFORM",
                                    BinaryDir() + "/kestrel"});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find("kestrel: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("DISPLAY"), std::string::npos) << r.err;
}

}  // namespace

TEST_F(WindowSignalTest, TermOrHupClosesAsTheCloseButtonDoes)
{
    const struct {
        int sig;
        int exitCode;
    } cases[] = {{SIGTERM, 143}, {SIGHUP, 129}};
    for (const auto& c : cases) {
        SCOPED_TRACE(strsignal(c.sig));
        const std::string mp4 = m_dir / "long.mp4";
        std::filesystem::remove(mp4);
        const RunResult r = ConvertAndSignal({c.sig});
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        EXPECT_NE(r.out.find("frozen at"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("1008: 状态: 正在转换[long.h264] -> [long.mp4]"), std::string::npos) << r.out;
        EXPECT_NE(r.err.find("closing: the running conversion ends at its next record"), std::string::npos) << r.err;
        // Stopped at the next record: a playable MP4 of part of the recording, nothing hidden left.
        const size_t packets = ProbePackets(mp4, "v").size();
        EXPECT_GT(packets, 1u);
        EXPECT_LT(packets, kWholeVideo);
        EXPECT_FALSE(ProbePackets(mp4, "a").empty());
        EXPECT_EQ(DecodeErrors(mp4), "");
        EXPECT_EQ(HiddenEntries(m_dir.path()), std::vector<std::string>{});
    }
}

TEST_F(WindowSignalTest, ASecondSignalEndsAtOnceAndNamesWhatItLeaves)
{
    // Both wait while the process is frozen and arrive one after the other as it goes on.
    const RunResult r = ConvertAndSignal({SIGTERM, SIGHUP});
    EXPECT_TRUE(r.exitCode == 143 || r.exitCode == 129) << r.exitCode << r.err;
    const std::string mp4 = m_dir / "long.mp4";
    EXPECT_NE(r.err.find("a second signal ended it at once: the conversion of " + m_rec + " into " + mp4 + " was cut short"),
              std::string::npos)
        << r.err;
    const std::string named = "its temporary file " + m_dir.path() + "/.long.mp4*.part is left behind";
    EXPECT_NE(r.err.find(named), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("[" + m_rec + "] -> [" + mp4 + "] 未完成"), std::string::npos) << r.err;
    // What it names is there: the hidden temporary file, and no MP4 under the final name.
    const std::vector<std::string> hidden = HiddenEntries(m_dir.path());
    ASSERT_EQ(hidden.size(), 1u);
    EXPECT_EQ(hidden[0].rfind(".long.mp4.", 0), 0u) << hidden[0];
    EXPECT_EQ(hidden[0].substr(hidden[0].size() - 5), ".part");
    EXPECT_FALSE(FileExists(mp4));
}

TEST(WindowFolderTest, AFolderThatMayNotBeReadIsNamed)
{
    if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "needs setpriv to run as an unprivileged user";
    TempDir dir;
    chmod(dir.path().c_str(), 0755);
    const std::string locked = dir / "locked";
    std::filesystem::create_directory(locked);
    const RunResult made =
        RunProgram({BinaryDir() + "/kestrel-mkrec", "-o", locked + "/cam1.h264", DataFile("testsrc-h264-320x240.264"), "--frames", "2"});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    chmod(locked.c_str(), 0);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("QT_PLUGIN_PATH", (BinaryDir() + "/tests/gui-plugins").c_str(), 1);
    setenv("QT_QPA_GENERIC_PLUGINS", "kestreldriver", 1);
    setenv("KESTREL_DRIVER_CLICK", "1006", 1);
    setenv("KESTREL_DRIVER_CLOSE", "1", 1);
    unsetenv("KESTREL_DRIVER_STOP_AT");
    const RunResult r = RunProgram({"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups",
                                    BinaryDir() + "/kestrel", locked});
    unsetenv("KESTREL_DRIVER_CLOSE");
    chmod(locked.c_str(), 0755);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("click 1006"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("1009: 状态: 无法读取文件夹 [" + locked + "]: 权限不足\n"), std::string::npos) << r.out;
    EXPECT_FALSE(FileExists(locked + "/cam1.mp4"));
}

TEST(WindowReadErrorTest, ASingleConversionSaysWhyItFailed)
{
    // Reads of the recording fail with EIO from its first megabyte on, as a failing stick's do.
    TempDir dir;
    const std::string rec = dir / "cam.h264";
    const RunResult made = RunProgram({BinaryDir() + "/kestrel-mkrec", "-o", rec, DataFile("testsrc-h264-320x240.264"),
                                       "--repeat", "40", "--audio", "alaw"});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("QT_PLUGIN_PATH", (BinaryDir() + "/tests/gui-plugins").c_str(), 1);
    setenv("QT_QPA_GENERIC_PLUGINS", "kestreldriver", 1);
    setenv("KESTREL_DRIVER_CLICK", "1001", 1);
    setenv("KESTREL_DRIVER_CLOSE", "1", 1);
    unsetenv("KESTREL_DRIVER_STOP_AT");
    const RunResult r = RunProgram({"/usr/bin/env", std::string("LD_PRELOAD=") + KESTREL_READ_FAULT, "KESTREL_FAULT_FILE=" + rec,
                                    "KESTREL_FAULT_FROM=1000000", PreloadSanitizerOption(), BinaryDir() + "/kestrel", rec});
    unsetenv("KESTREL_DRIVER_CLOSE");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.out, m,
                                  std::regex("1008: 状态: \\[cam\\.h264\\] -> \\[cam\\.mp4\\] 转换失败: 读取错误 \\(第 ([0-9]+) "
                                             "字节\\): 输入/输出错误\n")))
        << r.out;
    // The 4 KiB block that kept failing.
    EXPECT_LE(std::stoll(m[1]), 1000000);
    EXPECT_GT(std::stoll(m[1]), 1000000 - 4096);
    EXPECT_EQ(r.out.find("转换失败\n"), std::string::npos) << r.out;
    EXPECT_FALSE(FileExists(dir / "cam.mp4"));
}

// kestrel-convert's progress on a terminal: a pseudo-terminal 60 columns wide, names in Chinese
// longer than the width, two conversions at once, and a resize while it runs.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/e2e_util.h"

namespace kestrel::test {
namespace {

// Columns a valid UTF-8 text takes, CJK ideographs and fullwidth forms two each; -1 when the
// text is not UTF-8.
long Columns(const std::string& s)
{
    long width = 0;
    for (size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        const size_t len = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
        if (len == 0 || i + len > s.size()) return -1;
        uint32_t cp = len == 1 ? b : b & (0x7F >> len);
        for (size_t k = 1; k < len; ++k) {
            const auto c = static_cast<unsigned char>(s[i + k]);
            if ((c & 0xC0) != 0x80) return -1;
            cp = cp << 6 | (c & 0x3F);
        }
        width += (cp >= 0x3000 && cp <= 0x9FFF) || (cp >= 0xFF00 && cp <= 0xFF60) ? 2 : 1;
        i += len;
    }
    return width;
}

// What a terminal shows line by line: escape sequences taken out, split at every \r and \n, so
// each piece is text drawn from the left margin.
std::vector<std::string> Pieces(const std::string& out)
{
    std::vector<std::string> pieces(1);
    for (size_t i = 0; i < out.size(); ++i) {
        if (out[i] == '\x1b' && i + 1 < out.size() && out[i + 1] == '[') {
            i += 2;
            while (i < out.size() && !(out[i] >= 0x40 && out[i] <= 0x7E)) ++i;
            continue;
        }
        if (out[i] == '\r' || out[i] == '\n') pieces.emplace_back();
        else pieces.back() += out[i];
    }
    return pieces;
}

void SetWidth(int fd, unsigned short columns, unsigned short rows = 24)
{
    winsize ws{};
    ws.ws_row = rows;
    ws.ws_col = columns;
    ioctl(fd, TIOCSWINSZ, &ws);
}

// Runs argv with stderr on a pseudo-terminal of 60 columns (stdout to /dev/null). Each time it has
// drawn, the program is held a moment, so that however fast it converts the next progress report
// is drawn; after a few, the terminal narrows to 40 columns. Returns what the terminal received
// before and after.
std::pair<std::string, std::string> RunOnTerminal(std::vector<std::string> argv, unsigned short rows = 24, bool narrow = true)
{
    int master = -1;
    int slave = -1;
    winsize ws{};
    ws.ws_row = rows;
    ws.ws_col = 60;
    if (openpty(&master, &slave, nullptr, nullptr, &ws) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        setsid();
        ioctl(slave, TIOCSCTTY, 0);
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(slave, 2);
        std::vector<char*> args;
        for (std::string& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    close(slave);
    std::string before;
    std::string after;
    int holds = 0;
    // The first read after the resize may still hold a line measured before it (the program was
    // stopped between measuring and writing): it counts as before.
    bool resized = false;
    char buf[4096];
    for (;;) {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 20000) <= 0) break;
        const ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0) break;  // EIO once the program has closed its side
        (resized ? after : before).append(buf, static_cast<size_t>(n));
        resized = holds > 4;
        if (holds < 10 && std::string(buf, static_cast<size_t>(n)).find('%') != std::string::npos) {
            kill(pid, SIGSTOP);
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
            if (++holds == 5 && narrow) SetWidth(master, 40, rows);
            kill(pid, SIGCONT);
        }
    }
    close(master);
    waitpid(pid, nullptr, 0);
    return {before, after};
}

TEST(CliProgress, FitsTheTerminalWithNamesInChinese)
{
    TempDir dir;
    const std::string rec = dir / "in/source.h264";
    std::filesystem::create_directories(dir / "in");
    MakeRecording(rec, {"--repeat", "60", "--audio", "alaw", DataFile(kH264)});
    const std::vector<std::string> names = {
        "一号摄像机前门停车场入口录像二零二四年三月十五日上午八点.h264",
        "二号摄像机后门仓库装卸区录像二零二四年三月十五日下午.h264",
        "三号摄像机.h264",
        "四号摄像机大厅接待处全天录像文件名字非常非常非常长.h264",
    };
    for (const std::string& n : names) std::filesystem::copy_file(rec, dir / ("in/" + n));
    std::filesystem::remove(rec);

    auto [before, after] = RunOnTerminal({Convert(), "-j", "2", "-o", dir / "out", dir / "in"});
    ASSERT_FALSE(before.empty());
    for (const auto& [text, columns] : {std::pair{before, 60L}, std::pair{after, 40L}}) {
        ASSERT_GE(Columns(text), 0) << "not UTF-8";
        // Up to the summary, which is an ordinary line printed once the progress is gone.
        for (const std::string& piece : Pieces(text)) {
            if (piece.find(" converted; ") != std::string::npos) break;
            EXPECT_LT(Columns(piece), columns) << piece;
        }
    }
    // It showed what it promises, with names shortened to fit, and drew again at the new width.
    const std::string all = before + after;
    EXPECT_NE(all.find("一号摄像机"), std::string::npos);
    EXPECT_NE(all.find("..."), std::string::npos);
    EXPECT_NE(all.find("/ ~"), std::string::npos);
    EXPECT_NE(all.find("x  ETA "), std::string::npos);
    EXPECT_NE(all.find("/4]"), std::string::npos);
    EXPECT_NE(after.find('%'), std::string::npos) << "nothing drawn after the resize";
    EXPECT_NE(all.find("4 converted; "), std::string::npos) << all;
    for (size_t i = 1; i <= names.size(); ++i)
        EXPECT_TRUE(FileExists(dir / ("out/" + names[i - 1].substr(0, names[i - 1].size() - 5) + ".mp4"))) << i;
}

// The greatest number of lines a redraw moved the cursor up by (ESC [ n A).
long GreatestMoveUp(const std::string& out)
{
    long most = 0;
    for (size_t at = out.find("\x1b["); at != std::string::npos; at = out.find("\x1b[", at + 2)) {
        size_t end = at + 2;
        while (end < out.size() && out[end] >= '0' && out[end] <= '9') ++end;
        if (end < out.size() && out[end] == 'A' && end > at + 2) most = std::max(most, std::stol(out.substr(at + 2, end - at - 2)));
    }
    return most;
}

TEST(CliProgress, FitsTheTerminalInHeightToo)
{
    // Sixteen conversions at once in a pane of 10 rows: the block keeps to 9 lines (the cursor's
    // line stays free), so no redraw scrolls and leaves a copy behind.
    TempDir dir;
    std::filesystem::create_directories(dir / "in");
    MakeRecording(dir / "in/a.h264", {"--repeat", "30", "--audio", "alaw", DataFile(kH264)});
    for (int i = 1; i < 16; ++i) std::filesystem::copy_file(dir / "in/a.h264", dir / ("in/cam" + std::to_string(i) + ".h264"));
    auto [before, after] = RunOnTerminal({Convert(), "-j", "16", "-o", dir / "out", dir / "in"}, 10, false);
    const std::string all = before + after;
    ASSERT_NE(all.find('%'), std::string::npos);
    EXPECT_LE(GreatestMoveUp(all), 8) << "a block taller than the pane";
    EXPECT_NE(all.find(" more"), std::string::npos) << "the conversions that do not fit are not counted";
    EXPECT_NE(all.find("16 converted; "), std::string::npos);
    for (int i = 1; i < 16; ++i) EXPECT_EQ(DecodeErrors(dir / ("out/cam" + std::to_string(i) + ".mp4")), "") << i;
}

TEST(CliProgress, WithoutCursorMovementPlainLinesOnly)
{
    // TERM=dumb on a terminal, and --progress into a pipe: lines of text, never an escape sequence.
    TempDir dir;
    MakeRecording(dir / "a.h264", {"--repeat", "20", "--audio", "alaw", DataFile(kH264)});
    auto [before, after] = RunOnTerminal({"/usr/bin/env", "TERM=dumb", Convert(), "-o", dir / "out", dir / "a.h264"}, 24, false);
    const std::string dumb = before + after;
    EXPECT_EQ(dumb.find('\x1b'), std::string::npos) << dumb;
    EXPECT_NE(dumb.find("a.h264    0%"), std::string::npos) << dumb;  // the first line at once
    EXPECT_NE(dumb.find("1 converted; "), std::string::npos) << dumb;
    const RunResult piped = RunProgram({"/usr/bin/env", "TERM=xterm", Convert(), "--progress", "-o", dir / "out2", dir / "a.h264"});
    EXPECT_EQ(piped.exitCode, 0) << piped.err;
    EXPECT_EQ(piped.err.find('\x1b'), std::string::npos) << piped.err;
    EXPECT_NE(piped.err.find("a.h264    0%\n"), std::string::npos) << piped.err;
    for (const char* mp4 : {"out/a.mp4", "out2/a.mp4"}) EXPECT_EQ(DecodeErrors(dir / mp4), "") << mp4;
}

}  // namespace
}  // namespace kestrel::test

// Recordings written by kestrel-mkrec and conversions by kestrel-convert, for end-to-end tests.
#pragma once

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <thread>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/probe.h"
#include "tests/support/process.h"

namespace kestrel::test {

inline const char* const kH264 = "testsrc-h264-320x240.264";
inline const char* const kH265 = "testsrc-h265-320x240.265";
inline constexpr int kStreamFrames = 48;

inline std::string Mkrec() { return BinaryDir() + "/kestrel-mkrec"; }
inline std::string Convert() { return ProgramDir() + "/kestrel-convert"; }

// Writes a recording with kestrel-mkrec; args are its options after -o.
inline void MakeRecording(const std::string& out, const std::vector<std::string>& args)
{
    std::vector<std::string> argv = {Mkrec(), "-o", out};
    argv.insert(argv.end(), args.begin(), args.end());
    RunResult r = RunProgram(argv);
    ASSERT_EQ(r.exitCode, 0) << r.err;
}

// The md5s of a stream's frames with its first frame shown twice, as the converter writes it.
inline std::vector<std::string> ExpectedHashes(const std::string& stream, size_t frames = 0)
{
    std::vector<std::string> h = FrameHashes(DataFile(stream));
    if (frames > 0 && frames < h.size()) h.resize(frames);
    if (!h.empty()) h.insert(h.begin(), h.front());
    return h;
}

// True once pid has ended, without reaping it (it is left for whoever started it, and its pipes
// can stay unread meanwhile); false after limit.
inline bool EndsWithin(pid_t pid, std::chrono::milliseconds limit)
{
    const auto until = std::chrono::steady_clock::now() + limit;
    do {
        siginfo_t info{};
        if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < until);
    return false;
}

// Entries of folder that a conversion left under a temporary name.
inline std::vector<std::string> PartFiles(const std::string& folder)
{
    std::vector<std::string> parts;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(folder, ec)) {
        const std::string name = e.path().filename().string();
        if (name.size() > 5 && name.compare(name.size() - 5, 5, ".part") == 0) parts.push_back(name);
    }
    return parts;
}

}  // namespace kestrel::test

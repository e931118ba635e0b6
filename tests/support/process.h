// Runs a program without a shell and captures what it printed, for end-to-end tests.
#pragma once

#include <string>
#include <vector>

namespace kestrel::test {

struct RunResult {
    int exitCode = -1;  // -1 when the program could not run or was killed
    std::string out;
    std::string err;
};

RunResult RunProgram(const std::vector<std::string>& argv, const std::string& cwd = "");

// A program started in the background; Finish waits for it and collects what it printed.
class Child {
public:
    explicit Child(const std::vector<std::string>& argv, const std::string& cwd = "");
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    int pid() const { return m_pid; }
    std::string OutSoFar() const;
    std::string ErrSoFar() const;
    RunResult Finish();

private:
    int m_pid = -1;
    int m_outFd = -1;
    int m_errFd = -1;
};

// A program started in the background with stdout into outPath and stderr into a pipe that is
// read only on Drain: a program writing trace lines then blocks once the pipe is full, in the
// middle of its work, however busy the machine is. Killed with the object unless waited for.
class StderrBlockedChild {
public:
    StderrBlockedChild(const std::vector<std::string>& argv, const std::string& outPath);
    ~StderrBlockedChild();
    StderrBlockedChild(const StderrBlockedChild&) = delete;
    StderrBlockedChild& operator=(const StderrBlockedChild&) = delete;
    int pid() const { return m_pid; }
    // Waits until the pipe is all but full or seconds have passed; true when it filled.
    bool WaitUntilBlocked(int seconds);
    // Everything it wrote on stderr, up to its end.
    std::string Drain();
    // The exit status, or -1 when it did not exit by itself.
    int Wait();

private:
    int m_pid = -1;
    int m_err = -1;
};

// Paths of the build and of the source tree, given by the build.
std::string BinaryDir();
// Where the programs under test are: $KESTREL_PROGRAM_DIR (wrappers that run the Windows build
// under wine), else the build's own.
std::string ProgramDir();
// The ASAN_OPTIONS= word for env that lets a sanitized program start with a shim preloaded before
// its runtime, keeping the options the test runs with.
std::string PreloadSanitizerOption();
std::string SourceDir();
std::string DataFile(const std::string& name);

// A fresh directory under the system's temporary folder, removed with the object.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return m_path; }
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

std::string ReadFile(const std::string& path);
bool FileExists(const std::string& path);

}  // namespace kestrel::test

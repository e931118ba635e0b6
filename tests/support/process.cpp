/*
 * Starts programs with fork and execvp, collects their output and exit code, and supplies the
 * paths and temporary folders tests use. Child sends stdout and stderr to temporary files, so a
 * program can print any amount while nobody reads; RunProgram is a Child finished at once.
 * StderrBlockedChild instead gives stderr a pipe that stalls the program, and is used in the order
 * WaitUntilBlocked, Drain, Wait. Both destructors kill and reap a process nobody waited for.
 */
#include "tests/support/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace kestrel::test {

namespace {

// Rewinds the offset that the child shares through fork, so call it only once the child has ended,
// as Finish does.
std::string Slurp(int fd)
{
    std::string text;
    lseek(fd, 0, SEEK_SET);
    char buf[65536];
    ssize_t n = 0;
    while ((n = read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
    return text;
}

int TempFd()
{
    char name[] = "/tmp/kestrel_run_XXXXXX";
    int fd = mkstemp(name);
    // Without a name the file vanishes when its last descriptor closes, even if the test crashes.
    if (fd >= 0) unlink(name);
    return fd;
}

}  // namespace

Child::Child(const std::vector<std::string>& argv, const std::string& cwd)
{
    m_outFd = TempFd();
    m_errFd = TempFd();
    // m_pid stays -1 here, and Finish then reports exit code -1.
    if (m_outFd < 0 || m_errFd < 0 || argv.empty()) return;
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    m_pid = fork();
    if (m_pid == 0) {
        int devnull = open("/dev/null", O_RDONLY);
        dup2(devnull, 0);
        dup2(m_outFd, 1);
        dup2(m_errFd, 2);
        // _exit skips the exit handlers and stdio buffers copied from the test process. 126 means
        // the folder could not be entered, 127 that the program could not be started.
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
        execvp(args[0], args.data());
        _exit(127);
    }
}

Child::~Child()
{
    if (m_pid > 0) {
        // SIGKILL also ends a process frozen by SIGSTOP, so the wait below returns.
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
    if (m_outFd >= 0) close(m_outFd);
    if (m_errFd >= 0) close(m_errFd);
}

namespace {

// pread leaves the shared offset alone; moving it would make the running child write over its
// earlier output.
std::string ReadSoFar(int fd)
{
    std::string text;
    char buf[4096];
    ssize_t n = 0;
    for (off_t at = 0; (n = pread(fd, buf, sizeof buf, at)) > 0; at += n) text.append(buf, static_cast<size_t>(n));
    return text;
}

}  // namespace

std::string Child::OutSoFar() const { return ReadSoFar(m_outFd); }
std::string Child::ErrSoFar() const { return ReadSoFar(m_errFd); }

RunResult Child::Finish()
{
    RunResult result;
    int status = 0;
    if (m_pid > 0 && waitpid(m_pid, &status, 0) == m_pid && WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    // The pid is reaped and may be reused, so the destructor must not signal it.
    m_pid = -1;
    result.out = Slurp(m_outFd);
    result.err = Slurp(m_errFd);
    return result;
}

RunResult RunProgram(const std::vector<std::string>& argv, const std::string& cwd)
{
    Child child(argv, cwd);
    return child.Finish();
}

std::string BinaryDir() { return KESTREL_BINARY_DIR; }
std::string ProgramDir()
{
    const char* dir = std::getenv("KESTREL_PROGRAM_DIR");
    return dir != nullptr && *dir != '\0' ? dir : BinaryDir();
}
std::string PreloadSanitizerOption()
{
    const char* asan = std::getenv("ASAN_OPTIONS");
    // Options already set stay in front: "a=1" gives "ASAN_OPTIONS=a=1:verify_asan_link_order=0".
    return std::string("ASAN_OPTIONS=") + (asan != nullptr ? std::string(asan) + ":" : "") + "verify_asan_link_order=0";
}

std::string SourceDir() { return KESTREL_SOURCE_DIR; }
std::string DataFile(const std::string& name) { return SourceDir() + "/tests/data/" + name; }

TempDir::TempDir()
{
    char name[] = "/tmp/kestrel_test_XXXXXX";
    if (mkdtemp(name) != nullptr) m_path = name;
}

TempDir::~TempDir()
{
    // With an error code remove_all reports failure without throwing out of the destructor.
    std::error_code ec;
    if (!m_path.empty()) std::filesystem::remove_all(m_path, ec);
}

StderrBlockedChild::StderrBlockedChild(const std::vector<std::string>& argv, const std::string& outPath)
{
    int err[2];
    if (pipe(err) != 0) return;
    m_pid = fork();
    if (m_pid == 0) {
        const int in = open("/dev/null", O_RDONLY);
        const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err[1], 2);
        std::vector<std::string> copy = argv;
        std::vector<char*> args;
        for (std::string& a : copy) args.push_back(a.data());
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    // Drain sees the end of the pipe only when every write end is closed, this copy included.
    close(err[1]);
    m_err = err[0];
}

StderrBlockedChild::~StderrBlockedChild()
{
    if (m_pid > 0) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
    if (m_err >= 0) close(m_err);
}

bool StderrBlockedChild::WaitUntilBlocked(int seconds)
{
    const int capacity = fcntl(m_err, F_GETPIPE_SZ);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    int queued = 0;
    // A write of up to 4096 bytes waits until it fits whole, so the pipe can stall short of full:
    // with a capacity of 65536, 61440 queued bytes count as blocked.
    while ((ioctl(m_err, FIONREAD, &queued) != 0 || queued < capacity - 4096) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return queued >= capacity - 4096;
}

std::string StderrBlockedChild::Drain()
{
    std::string text;
    char buf[65536];
    // Blocks until the child and whatever inherited its stderr have closed the pipe.
    for (ssize_t n; (n = read(m_err, buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
    return text;
}

// Call Drain first: a child stuck on the full pipe would never end.
int StderrBlockedChild::Wait()
{
    int status = 0;
    waitpid(m_pid, &status, 0);
    m_pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ReadFile(const std::string& path)
{
    // A file that cannot be opened reads as "", the same as an empty one.
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool FileExists(const std::string& path)
{
    struct stat st {};
    // stat follows links, so a dangling link counts as absent, and a directory counts as present.
    return stat(path.c_str(), &st) == 0;
}

}  // namespace kestrel::test

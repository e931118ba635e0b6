#include "tests/support/process.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace kestrel::test {

namespace {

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
    if (fd >= 0) unlink(name);
    return fd;
}

}  // namespace

RunResult Run(const std::vector<std::string>& argv)
{
    RunResult result;
    int outFd = TempFd();
    int errFd = TempFd();
    if (outFd < 0 || errFd < 0 || argv.empty()) return result;
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        int devnull = open("/dev/null", O_RDONLY);
        dup2(devnull, 0);
        dup2(outFd, 1);
        dup2(errFd, 2);
        execvp(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    result.out = Slurp(outFd);
    result.err = Slurp(errFd);
    close(outFd);
    close(errFd);
    return result;
}

std::string BinaryDir() { return KESTREL_BINARY_DIR; }
std::string SourceDir() { return KESTREL_SOURCE_DIR; }
std::string DataFile(const std::string& name) { return SourceDir() + "/tests/data/" + name; }

TempDir::TempDir()
{
    char name[] = "/tmp/kestrel_test_XXXXXX";
    if (mkdtemp(name) != nullptr) m_path = name;
}

TempDir::~TempDir()
{
    std::error_code ec;
    if (!m_path.empty()) std::filesystem::remove_all(m_path, ec);
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool FileExists(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

}  // namespace kestrel::test

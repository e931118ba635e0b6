/*
 * Answers from argv, getenv, /proc and signal dispositions; text passes through as the bytes the
 * system gave, with no conversion.
 */
#include "platform/process.h"

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace kestrel::platform {

std::vector<std::string> Arguments(int argc, char** argv) { return std::vector<std::string>(argv, argv + argc); }

std::optional<std::string> Environment(const char* name)
{
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    // A copy, since a later change of the environment may overwrite getenv's text.
    return std::string(value);
}

std::string ProgramFolder()
{
    std::error_code ec;
    // The link names the executable itself, whatever argv[0] or the current folder say.
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : self.parent_path().string();
}

FILE* OpenFileForReading(const std::string& utf8Path) { return std::fopen(utf8Path.c_str(), "rb"); }

void IgnoreBrokenPipes() { std::signal(SIGPIPE, SIG_IGN); }
void IgnoreFileSizeLimit() { std::signal(SIGXFSZ, SIG_IGN); }

bool NamesMayEndWithCarriageReturn() { return true; }

}  // namespace kestrel::platform

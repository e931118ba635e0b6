// What differs between Linux and Windows in what a command-line program gets from the system:
// its arguments and environment as UTF-8, the folder it was started from, the signals that would
// end it in the middle of a write, and files it reads whole.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace kestrel::platform {

// The program's arguments in UTF-8 (on Windows from the UTF-16 command line; argv elsewhere).
std::vector<std::string> Arguments(int argc, char** argv);
// An environment variable in UTF-8; nullopt when it is not set.
std::optional<std::string> Environment(const char* name);
// The folder of the running program (UTF-8), "" when the system does not say.
std::string ProgramFolder();

// Opens a file named in UTF-8 for reading bytes; null with errno set when it cannot.
FILE* OpenFileForReading(const std::string& utf8Path);

// A write to a pipe without a reader fails with EPIPE instead of ending the process (SIGPIPE).
void IgnoreBrokenPipes();
// A write past the file size limit fails with EFBIG instead of ending the process (SIGXFSZ).
void IgnoreFileSizeLimit();

// Whether a CR before a line break can be part of a file's name, so that a list of names keeps it.
bool NamesMayEndWithCarriageReturn();

}  // namespace kestrel::platform

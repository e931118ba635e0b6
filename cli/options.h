// The command line of kestrel-convert.
#pragma once

#include <string>
#include <vector>

namespace kestrel::cli {

struct Options {
    std::string outputDir;
    bool recursive = false;
    int jobs = 1;
    bool noOverwrite = false;
    int progress = -1;  // -1: when stderr is a terminal
    bool json = false;
    bool quiet = false;
    bool verbose = false;
    bool info = false;  // describe the recordings instead of converting them
    std::vector<std::string> paths;
};

enum class ParseResult { Run, Help, Version, BadUsage };

ParseResult ParseOptions(int argc, char** argv, Options& options, std::string& error);

// The text of --help, made from the same table the parser uses.
const std::string& Usage();
extern const char* const kVersion;

}  // namespace kestrel::cli

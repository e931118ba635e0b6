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
    bool salvage = false;     // go on after damaged stretches
    double clipFrom = -1;     // a clip's span in recorded seconds; -1: none
    double clipTo = -1;       // -1: to the end
    double clipDuration = -1;
    std::string joinOutput;   // join the recordings into this one MP4
    bool faststart = false;
    std::vector<std::string> paths;
};

// "SS", "MM:SS" or "HH:MM:SS", each with an optional ".mmm", into seconds.
bool ParseClock(const char* text, double& seconds);

enum class ParseResult { Run, Help, Version, BadUsage };

ParseResult ParseOptions(int argc, char** argv, Options& options, std::string& error);

// The text of --help, made from the same table the parser uses.
const std::string& Usage();
extern const char* const kVersion;

}  // namespace kestrel::cli

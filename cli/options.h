// The command line of kestrel-convert.
#pragma once

#include <string>
#include <vector>

namespace kestrel::cli {

struct Options {
    std::string outputDir;
    std::string outputFile;  // -o FILE.mp4: the one recording's MP4
    bool recursive = false;
    int jobs = 1;
    bool noOverwrite = false;
    int progress = -1;  // -1: when stderr is a terminal
    bool progressJson = false;  // --progress=json: progress objects on stderr for programs
    bool json = false;
    bool quiet = false;
    bool verbose = false;
    bool info = false;  // describe the recordings instead of converting them
    std::string thumbnailDir;  // --info: each recording's first picture as a PNG here
    int sheetColumns = 0;      // --sheet COLSxROWS: a contact sheet in the picture's place; 0: none
    int sheetRows = 0;
    bool sheetBusy = false;    // --busy: the sheet's key frames from the busy stretches
    bool salvage = false;     // go on after damaged stretches
    double clipFrom = -1;     // a clip's span in recorded seconds; -1: none
    double clipTo = -1;       // -1: to the end
    double clipDuration = -1;
    std::string joinOutput;   // join the recordings into this one MP4
    bool faststart = false;
    bool dryRun = false;      // print the plan, touch nothing
    std::string filesFrom;    // read the paths from this file; "-" for stdin
    bool nulSeparated = false;  // -0: the paths of filesFrom end with NUL
    std::string watchDir;     // --watch: keep converting what arrives in this folder
    double settleSeconds = 10;  // --settle: unchanged this long, a file no event was seen for is complete
    std::string manifest;     // append the SHA-256 lines of each conversion to this file
    bool verify = false;      // paths: an MP4 and the recording it should be the conversion of
    std::vector<std::string> paths;
};

// A name of the MP4 family, which -o FILE and --join write: it ends in .mp4 or .m4v, in any case.
bool IsMp4Name(const std::string& path);
// A name a recording has: ".h264" in its last part, which is where its MP4's name ends.
bool IsRecordingName(const std::string& path);

// "SS", "MM:SS" or "HH:MM:SS", each with an optional ".mmm", into seconds.
bool ParseClock(const char* text, double& seconds);

// The paths of a --files-from list: one a line, or each ended by NUL; empty entries are passed
// over, and a last entry may lack its end. A CR before a line break is kept where it may be a
// name's (keepCarriageReturn: Linux), and is a CRLF line end elsewhere.
std::vector<std::string> SplitPathList(const std::string& text, bool nulSeparated, bool keepCarriageReturn = true);
// Reads the list from file ("-": stdin) and appends its paths; false with error set when it cannot.
bool ReadPaths(const std::string& file, bool nulSeparated, std::vector<std::string>& paths, std::string& error);

enum class ParseResult { Run, Help, Version, BadUsage };

ParseResult ParseOptions(int argc, char** argv, Options& options, std::string& error);

// The text of --help, made from the same table the parser uses.
const std::string& Usage();
extern const char* const kVersion;

}  // namespace kestrel::cli

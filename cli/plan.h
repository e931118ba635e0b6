// Turns the paths of a command line into the list of conversions to make, checked as a whole.
#pragma once

#include <string>
#include <system_error>
#include <vector>

#include "cli/options.h"

namespace kestrel::cli {

// What the plan decides for a recording before anything is converted: convert it, keep the MP4
// that stands under its name (-n), refuse it, or leave it out because an earlier task of the run
// writes the same MP4.
enum class Decision { Convert, Keep, Refuse, Collision };

struct Task {
    std::string input;
    std::string output;
    std::string inName;
    std::string outName;
    Decision decision = Decision::Convert;
    std::string reason;               // why it is not converted; "" when it is
    bool join = false;                // --join: output is the joined MP4 of input and joined
    std::vector<std::string> joined;  // the recordings that follow input into output

    bool Converts() const { return decision == Decision::Convert; }
};

// The decision's name in a plan: convert, keep, refuse or collision.
const char* DecisionName(Decision decision);

// rel below dir; either alone when the other is empty.
std::string JoinFolder(const std::string& dir, const std::string& rel);
// Subfolders of folder in name order. Links to folders are not followed, so a loop cannot recurse
// for ever. A folder that cannot be read to its end sets *error and gives what was read before.
std::vector<std::string> Subfolders(const std::string& folder, std::error_code* error = nullptr);

// A folder whose entries could not all be read: the recordings read before the error are kept.
struct FolderError {
    std::string folder;
    std::string reason;  // the errno's text
};

// The recordings the paths name: folders give theirs in name order, subfolders (with -r) after the
// recordings of their parent, each in name order too. The same recording named twice (through a
// folder and a file, a link, a hard link) is kept once, with a warning.
struct Inputs {
    struct Item {
        std::string path;
        std::string outputDir;  // where its MP4 goes; empty: beside it
        bool fromFolder = false;
        std::string relFolder;  // its folder below the folder given, with -r
    };
    std::vector<Item> items;
    std::vector<std::string> notes;     // folders without recordings: said, and no failure
    std::vector<std::string> warnings;  // one line each, without the program's name
    std::vector<FolderError> folderErrors;  // also among the warnings
};
Inputs FindInputs(const Options& options);

struct Plan {
    std::vector<Task> tasks;
    std::vector<std::string> notes;
    std::vector<std::string> warnings;
    std::vector<FolderError> folderErrors;
    std::string usageError;  // the paths found do not fit the options (-o FILE.mp4 and several)
};

// HHMMSS of a recorded time as a clip's name carries it, with .mmm where it has milliseconds.
std::string SpanTag(double seconds);
// "_001320-001520", "_000001.500-end": the span of a clip (to < 0: to the end) for its name.
std::string ClipSpanName(double from, double to);

// Before anything is converted: an MP4 that would replace any recording of the run is refused, an
// MP4 that two recordings would write is written by the first only, and with -n an existing one is
// kept. A clip is named for the span the recording holds, and refused when it cannot be cut. With --join, every recording found, whatever its name, is an input of the one task that
// writes the joined MP4; the task is refused when any input is that MP4 itself, and kept by -n.
Plan BuildPlan(const Options& options);

}  // namespace kestrel::cli

// What the command line says of each conversion: the outcome's name, the text for the user, the
// JSON line, the closing summary and the exit status.
#pragma once

#include <string>
#include <vector>

#include "cli/plan.h"
#include "convert/converter_host.h"

namespace kestrel::cli {

// What became of one task, each with one meaning: converted; kept by -n; ended at a malformed
// record; a read of the recording failed; stopped part way; not started because the run was
// stopped first; refused; left out because an earlier task writes the same MP4; failed.
enum class Outcome { Converted, Kept, Malformed, ReadError, Stopped, NotStarted, Refused, Collision, Failed };

// The outcome's name in JSON: converted, kept, malformed, read_error, stopped, not_started,
// refused, collision or failed.
const char* OutcomeName(Outcome outcome);
// What a conversion that ran came to.
Outcome OutcomeOf(const ConversionOutcome& outcome);
const char* OutcomeName(const ConversionOutcome& outcome);

struct TaskReport {
    const Task* task = nullptr;
    Outcome kind = Outcome::NotStarted;
    ConversionOutcome outcome;
    double seconds = 0;
    std::string error;    // what the user is told; empty when it converted
    bool failed = false;  // counts against the exit status
};

// A task that was not converted: as its plan decided, or not started because the run was stopped.
TaskReport NotConverted(const Task& task);
// Whether the line of a task's report is printed on its own; the summary counts them all.
bool SaysOnItsOwn(const TaskReport& report, bool verbose);

// What the user is told about a conversion that did not simply convert; "" when it did.
std::string Explain(const Task& task, const ConversionOutcome& outcome);

// What a message about the task begins with: its recording, or the MP4 a join writes.
const std::string& Subject(const Task& task);

// The "conversion" object of a task, on one line without its line break.
std::string JsonLine(const TaskReport& report);

// The closing lines: counts by outcome (and of folders that could not be read), the recorded time
// converted and the wall time, then one line for each recording that failed and each folder that
// could not be read, with the reason. Those kept by -n and those not started are counted only.
std::vector<std::string> Summary(const std::vector<TaskReport>& reports, const std::vector<FolderError>& folders,
                                 double wallSeconds);

// The "summary" object that ends a --json run: counts by outcome, folders not read, recorded time
// converted, wall time and the exit status.
std::string SummaryJsonLine(const std::vector<TaskReport>& reports, const std::vector<FolderError>& folders,
                            double wallSeconds, int exitStatus);

// How a run ended, besides its tasks.
struct RunEnd {
    int signal = 0;             // the signal that stopped it
    bool outputClosed = false;  // stdout lost its reader
    int writeError = 0;         // a write to stdout or stderr failed (errno)
    bool folderErrors = false;  // a folder could not be read
    bool manifestFailed = false;  // --manifest: a conversion's lines could not be written
};

// 128 + the signal; 1 when output (or the manifest) could not be written; 130 when stdout lost its reader; 1 when
// any task failed or a folder could not be read; 3 when anything was salvaged; else 0.
int ExitStatus(const std::vector<TaskReport>& reports, const RunEnd& end);

}  // namespace kestrel::cli

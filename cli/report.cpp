/*
 * Turns the results of a run into text for the user, JSON for programs and an exit status.
 * OutcomeOf reduces what the converter reports to one Outcome and Explain finds the sentence for
 * it, while NotConverted makes the whole report of a task that was not converted. The JSON lines,
 * the summary and the exit status are then drawn from those TaskReports. A report points to its
 * Task, so the plan's tasks must stay in place as long as the reports are used. Nothing is printed
 * here and no state is kept between calls.
 */
#include "cli/report.h"

#include <cstdio>
#include <cstring>
#include <map>

#include "cli/console.h"
#include "cli/i18n.h"
#include "cli/json.h"
#include "cli/problem_text.h"
#include "common/text.h"
#include "platform/paths.h"

namespace kestrel::cli {

namespace {

std::string NameOf(const std::string& path) { return platform::BaseName(path); }
std::string OutputName(const Task& task) { return NameOf(task.output); }
std::string Number(uint64_t n) { return std::to_string(n); }

// Input number index of a task: 0 the first recording, then the joined ones.
const std::string& InputPath(const Task& task, size_t index)
{
    // With two joined recordings, 1 and 2 give joined[0] and joined[1]. A number past the last
    // falls back to the first recording instead of reading outside the vector.
    return index == 0 || index > task.joined.size() ? task.input : task.joined[index - 1];
}

// " in bad.h264" where several recordings are joined: which of them the place is in.
std::string InWhich(const Task& task, size_t input)
{
    // The text brings its own leading space, so formats set it directly after a word and nothing
    // is left over when it is empty.
    return task.joined.empty() ? "" : Fmt(_(" in {1}"), {NameOf(InputPath(task, input))});
}

// "a.h264, bad.h264 up to 0:29.360 and b.h264": a join that passed over the rest of one input.
std::string JoinHolds(const Task& task, size_t cutInput, double cutSeconds)
{
    // joined leaves out the first recording, hence the one more.
    const size_t count = task.joined.size() + 1;
    std::string text;
    for (size_t i = 0; i < count; ++i) {
        // The last name gets " and ", those between a comma: two inputs read "a and b", three "a,
        // b and c".
        if (i > 0) text += i + 1 == count ? _(" and ") : _(", ");
        std::string name = NameOf(InputPath(task, i));
        if (i == cutInput) name = Fmt(_("{1} up to {2}"), {name, ClockText(cutSeconds, {.millis = true})});
        text += name;
    }
    return text;
}

// For a join whose second input breaks off: "malformed record 12 in bad.h264 at byte 4096
// (recorded time 0:29.360); out.mp4 holds a.h264, bad.h264 up to 0:29.360 and b.h264". The same
// time serves as the place of the bad record and as the point where that input was cut.
std::string Malformed(const Task& task, const ConversionOutcome& o)
{
    const std::string holds = task.joined.empty() ? _("what came before it") : JoinHolds(task, o.malformedInput, o.malformedSeconds);
    return Fmt(_("malformed record {1}{2} at byte {3} (recorded time {4}); {5} holds {6}"),
               {std::to_string(o.malformedRecord), InWhich(task, o.malformedInput), Number(o.malformedOffset),
                ClockText(o.malformedSeconds, {.millis = true}), OutputName(task), holds});
}

// What stands under the output name after a conversion that did not finish; "" when nothing new
// was written.
std::string Left(const Task& task, const ConversionOutcome& o)
{
    // Comes before the test of written: when the earlier MP4 still stands under the name, that is
    // what the user finds there, whatever else the outcome says.
    if (o.earlierKept) return Fmt(_("the earlier {1} was kept"), {OutputName(task)});
    if (!o.written) return "";
    return Fmt(o.incomplete ? _("{1} holds {2} and is marked incomplete") : _("{1} holds {2}"),
               {OutputName(task), ClockText(o.mediaSeconds)});
}

// Joins a message to what is left under the output name: "text; out.mp4 holds ...". When Left has
// nothing to say the text stands alone, without a dangling semicolon.
std::string WithLeft(std::string text, const Task& task, const ConversionOutcome& o)
{
    const std::string left = Left(task, o);
    return left.empty() ? text : Fmt(_("{1}; {2}"), {text, left});
}

std::string Stopped(const Task& task, const ConversionOutcome& o)
{
    const std::string left = Left(task, o);
    // Left is empty when no MP4 was written and no earlier one is reported as kept.
    if (left.empty()) return Fmt(_("stopped before its first frame; {1} left as it was"), {OutputName(task)});
    // Multiplying first keeps what an integer division would drop: 1 of 3 bytes gives 33, not 0.
    // The result is cut, not rounded, so 999 of 1000 bytes is still 99%. An unknown or empty size
    // of 0 gives 0 instead of a division by zero.
    const auto percent = o.totalBytes > 0 ? static_cast<int>(o.bytesRead * 100 / o.totalBytes) : 0;
    return Fmt(_("stopped at {1}% of the file; {2}"), {std::to_string(percent), left});
}

std::string ReadError(const Task& task, const ConversionOutcome& o)
{
    // The core's text names no recording; a join's says which of them.
    if (task.joined.empty() || o.readErrno == 0) return WithLeft(ProblemText(o.problem), task, o);
    // Reached for a join with an errno, where the place has to name the input: "read error in
    // b.h264 at byte 4096: ...". Without an errno there is no system text to give, so the core's
    // own wording is used above.
    return WithLeft(Fmt(_("read error{1} at byte {2}: {3}"),
                        {InWhich(task, o.readErrorInput), Number(o.readErrorOffset), std::strerror(o.readErrno)}),
                    task, o);
}

// One stretch, beginning with a space in either form: " at byte 4096 ..." for a single recording,
// " in bad.h264 at byte 4096 ..." for a join. Salvaged relies on that space.
std::string Stretch(const Task& task, const DamagedStretch& d)
{
    const std::string where = InWhich(task, d.input);
    const std::string at = Number(d.offset);
    const std::string time = ClockText(d.recordedSeconds, {.millis = true});
    const std::string length = Number(d.length);
    const std::string frames = std::to_string(d.framesSkipped);
    // An errno means that part of the stretch could not be read at all. The unreadable bytes are a
    // share of the stretch's length, not an addition to it.
    if (d.readErrno != 0)
        return Fmt(_("{1} at byte {2} (recorded time {3}), {4} bytes, {5} of them unreadable ({6}), then {7} frames to the next "
                     "key frame"),
                   {where, at, time, length, Number(d.unreadableLength), std::strerror(d.readErrno), frames});
    return Fmt(_("{1} at byte {2} (recorded time {3}), {4} bytes, then {5} frames to the next key frame"),
               {where, at, time, length, frames});
}

std::string Salvaged(const Task& task, const ConversionOutcome& o)
{
    std::string text = Fmt(P_("salvaged; {1} damaged stretch skipped:", "salvaged; {1} damaged stretches skipped:", o.damaged.size()),
                           {std::to_string(o.damaged.size())});
    // The separator has no space after it because Stretch begins with one; the first stretch
    // follows the colon in the same way.
    for (size_t i = 0; i < o.damaged.size(); ++i) text += (i > 0 ? _(";") : "") + Stretch(task, o.damaged[i]);
    return text;
}

std::string Seconds(double seconds)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", seconds);
    return text;
}

// A join's inputs whose sound did not end with their picture, and what was done at the next one.
std::string SoundSeams(const Task& task, const ConversionOutcome& o)
{
    std::string text;
    for (const SoundSeamFix& seam : o.soundSeams) {
        const std::string name = NameOf(InputPath(task, seam.input));
        // A seam lies between an input and the one after it, so the input's number plus one names
        // the recording whose beginning the sound was fitted to.
        const std::string next = NameOf(InputPath(task, seam.input + 1));
        if (!text.empty()) text += _("; ");
        // cut decides which sentence is used; filled is looked at when nothing was cut.
        if (seam.cut > 0)
            text += Fmt(_("the sound of {1} runs {2} s past its picture: cut where {3} begins"), {name, Seconds(seam.cut), next});
        else
            text += Fmt(_("the sound of {1} ends {2} s before its picture: silence up to where {3} begins"),
                        {name, Seconds(seam.filled), next});
    }
    return text;
}

// The damaged stretches as a JSON array.
Json DamageJson(const Task& task, const std::vector<DamagedStretch>& damaged)
{
    Json list = Json::array();
    for (const DamagedStretch& d : damaged) {
        Json item;
        item["offset"] = d.offset;
        item["length"] = d.length;
        item["time"] = Rounded(d.recordedSeconds);
        item["frames_skipped"] = d.framesSkipped;
        // These four fields are left out for a stretch that was damaged but readable, so a reader
        // of the JSON must test for them.
        if (d.readErrno != 0) {
            item["unreadable"] = true;
            item["read_error"] = std::strerror(d.readErrno);
            item["unreadable_offset"] = d.unreadableOffset;
            item["unreadable_length"] = d.unreadableLength;
        }
        if (!task.joined.empty()) SetPath(item, "input", InputPath(task, d.input));
        list.push_back(std::move(item));
    }
    return list;
}

// Silence where sound was missing, and a join's inputs whose sound was filled or cut at their end.
void SoundFields(Json& j, const Task& task, const ConversionOutcome& o)
{
    if (!o.soundFills.empty()) {
        double total = 0;
        Json list = Json::array();
        for (const SoundFill& f : o.soundFills) {
            Json item;
            item["time"] = Rounded(f.recordedSeconds);
            item["duration"] = Rounded(f.seconds);
            if (!task.joined.empty()) SetPath(item, "input", InputPath(task, f.input));
            list.push_back(std::move(item));
            // Adds the unrounded lengths and rounds the sum once, so that small errors do not pile
            // up over many gaps. The total may therefore differ slightly from the sum of the
            // listed durations.
            total += f.seconds;
        }
        j["sound_fills"] = o.soundFills.size();
        j["sound_fill_duration"] = Rounded(total);
        j["sound_missing"] = std::move(list);
    }
    if (!o.soundSeams.empty()) {
        Json list = Json::array();
        for (const SoundSeamFix& seam : o.soundSeams) {
            Json item;
            SetPath(item, "input", InputPath(task, seam.input));
            item["filled"] = Rounded(seam.filled);
            item["cut"] = Rounded(seam.cut);
            list.push_back(std::move(item));
        }
        j["joined_sound"] = std::move(list);
    }
}

// The fields only some outcomes have.
void OutcomeFields(Json& j, const Task& task, const ConversionOutcome& o)
{
    // Goes by the converter's result, not by the Outcome: a conversion that OutcomeOf calls
    // stopped still gets these fields if it also met a malformed record.
    if (o.result == ConversionResult::FormatError) {
        j["malformed_record"] = o.malformedRecord;
        j["malformed_offset"] = o.malformedOffset;
        j["malformed_time"] = Rounded(o.malformedSeconds);
        if (!task.joined.empty()) SetPath(j, "malformed_input", InputPath(task, o.malformedInput));
    }
    if (o.result == ConversionResult::ReadError) {
        j["read_error_offset"] = o.readErrorOffset;
        // The offset is given for any read error, the text just where an errno explains it.
        if (o.readErrno != 0) j["read_error"] = std::strerror(o.readErrno);
        if (!task.joined.empty()) SetPath(j, "read_error_input", InputPath(task, o.readErrorInput));
    }
    if (o.earlierKept) j["earlier_kept"] = true;
    if (o.incomplete) j["incomplete"] = true;
    if (!o.damaged.empty()) j["damaged"] = DamageJson(task, o.damaged);
    SoundFields(j, task, o);
}

// The order in which both summaries count. Each Outcome must be listed: one left out would vanish
// from the user's counts, and SummaryJsonLine would have no starting number to add to.
constexpr Outcome kSummaryOrder[] = {Outcome::Converted, Outcome::Kept,       Outcome::Malformed, Outcome::ReadError, Outcome::Stopped,
                                     Outcome::NotStarted, Outcome::Refused, Outcome::Collision, Outcome::Failed};

// "3 converted" as the summary counts them.
std::string Counted(Outcome kind, uint64_t n)
{
    // Singular and plural are both passed even where English has one form, since other languages
    // may need two or more; n chooses among them.
    const char* format = "";
    switch (kind) {
    case Outcome::Converted: format = P_("{1} converted", "{1} converted", n); break;
    case Outcome::Kept: format = P_("{1} kept", "{1} kept", n); break;
    case Outcome::Malformed: format = P_("{1} malformed", "{1} malformed", n); break;
    case Outcome::ReadError: format = P_("{1} read error", "{1} read errors", n); break;
    case Outcome::Stopped: format = P_("{1} stopped", "{1} stopped", n); break;
    case Outcome::NotStarted: format = P_("{1} not started", "{1} not started", n); break;
    case Outcome::Refused: format = P_("{1} refused", "{1} refused", n); break;
    case Outcome::Collision: format = P_("{1} collision", "{1} collisions", n); break;
    case Outcome::Failed: format = P_("{1} failed", "{1} failed", n); break;
    }
    return Fmt(format, {std::to_string(n)});
}

// The outcome as the summary's list of what did not convert names it.
const char* Shown(Outcome kind)
{
    switch (kind) {
    case Outcome::Converted: return _("converted");
    case Outcome::Kept: return _("kept");
    case Outcome::Malformed: return _("malformed");
    case Outcome::ReadError: return _("read error");
    case Outcome::Stopped: return _("stopped");
    case Outcome::NotStarted: return _("not started");
    case Outcome::Refused: return _("refused");
    case Outcome::Collision: return _("collision");
    case Outcome::Failed: return _("failed");
    }
    return "";
}

}  // namespace

// These names are never translated, because programs read them as the "outcome" value and as keys
// of the summary's counts. Shown is the translated counterpart for people.
const char* OutcomeName(Outcome kind)
{
    switch (kind) {
    case Outcome::Converted: return "converted";
    case Outcome::Kept: return "kept";
    case Outcome::Malformed: return "malformed";
    case Outcome::ReadError: return "read_error";
    case Outcome::Stopped: return "stopped";
    case Outcome::NotStarted: return "not_started";
    case Outcome::Refused: return "refused";
    case Outcome::Collision: return "collision";
    case Outcome::Failed: return "failed";
    }
    return "failed";
}

// Kept, NotStarted and Collision cannot come from here; they belong to tasks that did not run and
// are set by NotConverted. The order of the tests must agree with Explain, or the outcome's name
// and its sentence would tell different stories.
Outcome OutcomeOf(const ConversionOutcome& o)
{
    // A stopped conversion whose file could not be finished, or whose recording could not be read,
    // is a failure first.
    if (o.stopped && !o.writeFailed && o.result != ConversionResult::ReadError) return Outcome::Stopped;
    switch (o.result) {
    case ConversionResult::Converted: return Outcome::Converted;
    case ConversionResult::FormatError: return Outcome::Malformed;
    case ConversionResult::Refused: return Outcome::Refused;
    case ConversionResult::Failed: return Outcome::Failed;
    case ConversionResult::ReadError: return Outcome::ReadError;
    }
    return Outcome::Failed;
}

const char* OutcomeName(const ConversionOutcome& o) { return OutcomeName(OutcomeOf(o)); }

TaskReport NotConverted(const Task& task)
{
    TaskReport r;
    r.task = &task;
    r.error = task.reason;
    switch (task.decision) {
    case Decision::Keep: r.kind = Outcome::Kept; break;
    case Decision::Refuse: r.kind = Outcome::Refused; break;
    case Decision::Collision: r.kind = Outcome::Collision; break;
    // The plan wanted this one converted, so it carries no reason of its own; the run ended before
    // its turn, and the text is supplied here.
    case Decision::Convert:
        r.kind = Outcome::NotStarted;
        r.error = _("stopped before it started");
        break;
    }
    // Keeping an existing MP4 is what -n asks for and is no failure. The others count, so a run
    // that left tasks unstarted does not end with status 0.
    r.failed = r.kind != Outcome::Kept;
    return r;
}

bool SaysOnItsOwn(const TaskReport& r, bool verbose)
{
    // An empty error means there is nothing to tell. Tasks not started do have a text, but a
    // stopped run could leave hundreds of them, one line each.
    if (r.error.empty() || r.kind == Outcome::NotStarted) return false;
    return r.kind != Outcome::Kept || verbose;
}

// The first matching case wins. A failed write and a failed read come before the stop, as in
// OutcomeOf, so that a stopped run does not hide a real failure.
std::string Explain(const Task& task, const ConversionOutcome& o)
{
    // The sentence names the MP4 itself, so it takes ProblemReason; the whole message could name
    // the file a second time.
    if (o.writeFailed) return WithLeft(Fmt(_("writing {1} failed: {2}"), {task.output, ProblemReason(o.problem)}), task, o);
    if (o.result == ConversionResult::ReadError) return ReadError(task, o);
    if (o.stopped) return Stopped(task, o);
    if (o.result == ConversionResult::FormatError) return Malformed(task, o);
    if (o.result == ConversionResult::Failed && o.earlierKept)
        return Fmt(_("{1}; the earlier {2} was kept"), {ProblemText(o.problem), OutputName(task)});
    if (o.result != ConversionResult::Converted) return ProblemText(o.problem);
    const std::string seams = SoundSeams(task, o);
    // From here on the conversion succeeded, yet it may have something to tell: stretches skipped,
    // sound fitted at the seams, or both joined by a semicolon. With neither, the result is "",
    // which SaysOnItsOwn takes as silence.
    if (!o.damaged.empty()) return seams.empty() ? Salvaged(task, o) : Fmt(_("{1}; {2}"), {Salvaged(task, o), seams});
    return seams;
}

// Tests join, not whether joined has entries: a --join that found a single recording is still
// spoken of by its MP4. The reference points into the task and lasts no longer than it does.
const std::string& Subject(const Task& task) { return task.join ? task.output : task.input; }

namespace {

// The hashes that are known: of the recording (of a join, of each input, null where unknown) and
// of the MP4 written.
void HashFields(Json& j, const Task& task, const ConversionOutcome& o)
{
    if (!o.inputSha256.empty() && !o.inputSha256[0].empty()) j["input_sha256"] = o.inputSha256[0];
    // The list is written when there is one entry for each input, so that its positions match
    // those of "inputs". An unknown hash holds its place as null for the same reason.
    if (!task.joined.empty() && o.inputSha256.size() == task.joined.size() + 1) {
        Json hashes = Json::array();
        for (const std::string& h : o.inputSha256) hashes.push_back(h.empty() ? Json() : Json(h));
        j["inputs_sha256"] = std::move(hashes);
    }
    if (o.written && !o.outputSha256.empty()) j["output_sha256"] = o.outputSha256;
}

Json ConversionJson(const TaskReport& r)
{
    const ConversionOutcome& o = r.outcome;
    Json j = JsonObject("conversion");
    SetPath(j, "input", r.task->input);
    SetPath(j, "output", r.task->output);
    if (!r.task->joined.empty()) {
        Json inputs = Json::array();
        // Runs up to and including joined.size(), since number 0 is the first recording: two
        // joined ones give three paths.
        for (size_t i = 0; i <= r.task->joined.size(); ++i) inputs.push_back(InputPath(*r.task, i));
        j["inputs"] = std::move(inputs);
    }
    j["outcome"] = OutcomeName(r.kind);
    // Of the MP4 written: where none was (a read error, an earlier MP4 kept), there is nothing to count.
    j["video_packets"] = o.written ? o.videoPackets : 0;
    j["audio_packets"] = o.written ? o.audioPackets : 0;
    // Both arms are made Json because the two sides of a conditional must come to one type.
    j["media_duration"] = o.written ? Json(Rounded(o.mediaSeconds)) : Json(0);
    j["seconds"] = Rounded(r.seconds);
    j["position"] = o.bytesRead;
    OutcomeFields(j, *r.task, o);
    HashFields(j, *r.task, o);
    // Written for every task, "" when there is nothing to tell, unlike the fields above that
    // appear with certain outcomes.
    j["error"] = r.error;
    return j;
}

}  // namespace

std::string JsonLine(const TaskReport& r) { return JsonText(ConversionJson(r)); }

// The exit status is passed in, so the caller must have settled it with ExitStatus before this
// line is made.
std::string SummaryJsonLine(const std::vector<TaskReport>& reports, const std::vector<FolderError>& folders, double wallSeconds,
                 int exitStatus)
{
    Json j = JsonObject("summary");
    Json counts;
    double recorded = 0;
    // Starts each outcome at 0, so that every key is present whatever happened and the counting
    // below finds a number to read.
    for (Outcome kind : kSummaryOrder) counts[OutcomeName(kind)] = 0;
    for (const TaskReport& r : reports) {
        counts[OutcomeName(r.kind)] = counts[OutcomeName(r.kind)].get<uint64_t>() + 1;
        // Counts what was written, not what succeeded: the part saved from a stopped or malformed
        // recording adds its length too.
        if (r.outcome.written) recorded += r.outcome.mediaSeconds;
    }
    j["recordings"] = reports.size();
    j["outcomes"] = std::move(counts);
    // Made an array explicitly, so that a run without folder errors gives [] and not null.
    Json unread = Json::array();
    for (const FolderError& f : folders) {
        Json item;
        SetPath(item, "folder", f.folder);
        item["error"] = f.reason;
        unread.push_back(std::move(item));
    }
    j["folders_not_read"] = std::move(unread);
    j["media_duration"] = Rounded(recorded);
    j["seconds"] = Rounded(wallSeconds);
    j["exit_status"] = exitStatus;
    return JsonText(j);
}

std::vector<std::string> Summary(const std::vector<TaskReport>& reports, const std::vector<FolderError>& folders,
                                 double wallSeconds)
{
    std::map<Outcome, uint64_t> counts;
    double recorded = 0;
    for (const TaskReport& r : reports) {
        ++counts[r.kind];
        if (r.outcome.written) recorded += r.outcome.mediaSeconds;
    }
    std::string line;
    // Outcomes with no task are passed over, unlike in the JSON: "3 converted, 1 read error". The
    // comma is added before each part but the first.
    for (Outcome kind : kSummaryOrder)
        if (counts[kind] > 0) line += (line.empty() ? "" : _(", ")) + Counted(kind, counts[kind]);
    if (!folders.empty())
        line += (line.empty() ? "" : _(", ")) +
                Fmt(P_("{1} folder not read", "{1} folders not read", folders.size()), {std::to_string(folders.size())});
    char wall[32];
    // Two decimals below ten seconds, one from there on: 3.456 gives "3.46" and 83.21 gives
    // "83.2".
    std::snprintf(wall, sizeof wall, "%.*f", wallSeconds < 10 ? 2 : 1, wallSeconds);
    std::vector<std::string> lines{line + Fmt(_("; {1} of recordings in {2} s"), {ClockText(recorded), wall})};
    // What failed, again, where the scroll cannot hide it; those not started are only counted.
    for (const TaskReport& r : reports)
        if (r.failed && r.kind != Outcome::NotStarted)
            lines.push_back("  " + Fmt(_("{1} ({2}): {3}"), {Subject(*r.task), Shown(r.kind), r.error}));
    for (const FolderError& f : folders) lines.push_back("  " + Fmt(_("{1} (folder not read): {2}"), {f.folder, f.reason}));
    return lines;
}

// The order is the precedence: what ended the run as a whole comes before what became of its
// tasks.
int ExitStatus(const std::vector<TaskReport>& reports, const RunEnd& end)
{
    // The shell's convention for a process ended by a signal: SIGINT, 2, gives 130 and SIGTERM,
    // 15, gives 143.
    if (end.signal != 0) return 128 + end.signal;
    if (end.writeError != 0 || end.manifestFailed) return 1;
    if (end.outputClosed) return 130;
    bool salvaged = false;
    for (const TaskReport& r : reports) {
        if (r.failed) return 1;
        // Only remembered, because a later task may have failed and 1 outranks 3: one salvaged and
        // one failed recording give 1.
        salvaged = salvaged || !r.outcome.damaged.empty();
    }
    // Must stand before the last line, or a salvaged recording would hide the unread folder behind
    // a 3.
    if (end.folderErrors) return 1;
    return salvaged ? 3 : 0;
}

}  // namespace kestrel::cli

// What the command line says of outcomes the core reports: joins whose damage lies in a later
// input, read errors, stops that kept an earlier MP4 or left one marked incomplete, unreadable
// stretches of a salvage, folders that could not be read, and the exit statuses.
#include <gtest/gtest.h>

#include <cerrno>

#include "cli/report.h"
#include "tests/support/flat_json.h"

namespace kestrel::cli {
namespace {

// Leaves `join` and `joined` untouched, so messages built on this task name no input, and the JSON
// has no per-input field.
Task Single()
{
    Task t;
    t.input = "/stick/cam1.h264";
    t.output = "/out/cam1.mp4";
    return t;
}

// The first input sits in `input` and the later ones in `joined`, yet they are numbered as one
// list: 0 is a.h264, 1 is bad.h264, 2 is b.h264. The input indexes set in the outcomes below count
// this way.
Task Join3()
{
    Task t;
    t.join = true;
    t.input = "/stick/a.h264";
    t.joined = {"/stick/bad.h264", "/stick/b.h264"};
    t.output = "/out/j4.mp4";
    return t;
}

// `written` is set because the expected texts say what the MP4 holds. The 29.36 seconds appear as
// 0:29.360 in the text and as the plain number 29.36 in the JSON.
ConversionOutcome Malformed(size_t input)
{
    ConversionOutcome o;
    o.result = ConversionResult::FormatError;
    o.written = true;
    o.malformedRecord = 201;
    o.malformedOffset = 283090;
    o.malformedSeconds = 29.36;
    o.malformedInput = input;
    return o;
}

// Fills a report through OutcomeOf and Explain, so checking its kind or error checks those two. It
// stores the address of `task`, which must outlive the report: callers keep the task in a named
// local and never pass `Single()` directly.
TaskReport Report(const Task& task, const ConversionOutcome& o)
{
    TaskReport r;
    r.task = &task;
    r.outcome = o;
    r.kind = OutcomeOf(o);
    r.error = Explain(task, o);
    // A stop counts as failed even when the result is Converted.
    r.failed = o.result != ConversionResult::Converted || o.stopped;
    return r;
}

// Values come back as text, so numbers and booleans are compared as strings. If parsing fails, the
// test records it and goes on with an empty map instead of reading a missing value.
std::map<std::string, std::string> Json(const TaskReport& r)
{
    test::ExpectValidJson(JsonLine(r) + "\n");
    auto o = test::ParseFlatJson(JsonLine(r));
    EXPECT_TRUE(o.has_value()) << JsonLine(r);
    return o.value_or(std::map<std::string, std::string>{});
}

TEST(Report, JoinedDamageIsReportedAgainstTheInputThatHoldsIt)
{
    const Task join = Join3();
    // Only the input index changes between the cases. "up to 0:29.360" must move to the damaged
    // input, while the others, including those after it, are listed as held whole.
    struct Case {
        size_t input;
        std::string text;
        std::string path;
    } cases[] = {
        {0, "malformed record 201 in a.h264 at byte 283090 (recorded time 0:29.360); j4.mp4 holds a.h264 up to 0:29.360, bad.h264 and b.h264",
         "/stick/a.h264"},
        {1, "malformed record 201 in bad.h264 at byte 283090 (recorded time 0:29.360); j4.mp4 holds a.h264, bad.h264 up to 0:29.360 and b.h264",
         "/stick/bad.h264"},
        {2, "malformed record 201 in b.h264 at byte 283090 (recorded time 0:29.360); j4.mp4 holds a.h264, bad.h264 and b.h264 up to 0:29.360",
         "/stick/b.h264"},
    };
    for (const Case& c : cases) {
        const TaskReport r = Report(join, Malformed(c.input));
        EXPECT_EQ(r.error, c.text);
        // Looking up a missing key with [] adds an empty string, so an absent field fails its
        // comparison. Where absence itself is expected, the tests use count().
        auto json = Json(r);
        EXPECT_EQ(json["outcome"], "malformed");
        EXPECT_EQ(json["malformed_record"], "201");
        EXPECT_EQ(json["malformed_offset"], "283090");
        EXPECT_EQ(json["malformed_time"], "29.36");
        EXPECT_EQ(json["malformed_input"], c.path);
        EXPECT_EQ(json["error"], c.text);
    }
    // A message about a join is about its MP4; one about a recording, about the recording.
    EXPECT_EQ(Subject(join), "/out/j4.mp4");
    EXPECT_EQ(Subject(Single()), "/stick/cam1.h264");

    // Two inputs: "and" between them; a single recording keeps its wording and JSON.
    Task two = join;
    // Drops b.h264, which leaves a.h264 and bad.h264.
    two.joined.pop_back();
    EXPECT_EQ(Explain(two, Malformed(0)),
              "malformed record 201 in a.h264 at byte 283090 (recorded time 0:29.360); j4.mp4 holds a.h264 up to 0:29.360 and bad.h264");
    const Task single = Single();
    const TaskReport r = Report(single, Malformed(0));
    EXPECT_EQ(r.error, "malformed record 201 at byte 283090 (recorded time 0:29.360); cam1.mp4 holds what came before it");
    // The index is 0 here, as it is for the first input of a join, so it is the task that decides
    // whether the field is written.
    EXPECT_EQ(Json(r).count("malformed_input"), 0u);
}

TEST(Report, ReadErrorsAreFailuresWithTheirOffset)
{
    ConversionOutcome o;
    o.result = ConversionResult::ReadError;
    // The offset and errno are held twice, in `problem` and in the outcome's own fields, and agree
    // at this point.
    o.problem = Problem::Read(EIO, 1000000);
    o.readErrorOffset = 1000000;
    o.readErrno = EIO;
    o.earlierKept = true;
    const Task single = Single();
    TaskReport r = Report(single, o);
    EXPECT_STREQ(OutcomeName(r.kind), "read_error");
    EXPECT_TRUE(r.failed);
    EXPECT_EQ(r.error, "read error at byte 1000000: Input/output error; the earlier cam1.mp4 was kept");
    auto json = Json(r);
    EXPECT_EQ(json["outcome"], "read_error");
    EXPECT_EQ(json["read_error_offset"], "1000000");
    EXPECT_EQ(json["earlier_kept"], "true");
    EXPECT_EQ(json.count("read_error_input"), 0u);
    // A default RunEnd adds no reason of its own, so the 1 comes from the failed report.
    EXPECT_EQ(ExitStatus({r}, RunEnd{}), 1);

    // A read error stops nothing from being one: stopped first, it is still a read error.
    o.stopped = true;
    // Asks the outcome directly, since `r` was built before `stopped` was set and holds the
    // earlier kind.
    EXPECT_STREQ(OutcomeName(o), "read_error");

    // In a join, the input that could not be read is named.
    const Task join = Join3();
    // The same outcome is used again, so both flags are cleared first; otherwise the text would
    // still end with the note on the earlier MP4.
    o.stopped = false;
    o.earlierKept = false;
    o.readErrorInput = 2;
    // `problem` still says 1000000, so the 4096 expected below shows that the message takes its
    // offset from this field.
    o.readErrorOffset = 4096;
    r = Report(join, o);
    EXPECT_EQ(r.error, "read error in b.h264 at byte 4096: Input/output error");
    json = Json(r);
    EXPECT_EQ(json["read_error_offset"], "4096");
    EXPECT_EQ(json["read_error_input"], "/stick/b.h264");

    // Counted and listed in the summary.
    const std::vector<std::string> lines = Summary({r}, {}, 1.5);
    // One line of totals and one for the failed task. No media time was set, hence 0:00.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "1 read error; 0:00 of recordings in 1.50 s");
    EXPECT_EQ(lines[1], "  /out/j4.mp4 (read error): read error in b.h264 at byte 4096: Input/output error");
}

TEST(Report, WhatAnUnfinishedConversionLeftIsSaid)
{
    const Task task = Single();
    // The base for all four cases: 46 of 100 bytes gives 46%, and 138.2 seconds is written as
    // 2:18.
    ConversionOutcome stopped;
    stopped.result = ConversionResult::Converted;
    stopped.stopped = true;
    stopped.bytesRead = 46;
    stopped.totalBytes = 100;
    stopped.mediaSeconds = 138.2;
    // With nothing written and nothing kept, the text says the stop came before the first frame,
    // although bytesRead is 46 in that case too.
    struct Case {
        bool written, earlierKept, incomplete;
        std::string text;
    } cases[] = {
        {false, true, false, "stopped at 46% of the file; the earlier cam1.mp4 was kept"},
        {true, false, true, "stopped at 46% of the file; cam1.mp4 holds 2:18 and is marked incomplete"},
        {true, false, false, "stopped at 46% of the file; cam1.mp4 holds 2:18"},
        {false, false, false, "stopped before its first frame; cam1.mp4 left as it was"},
    };
    for (const Case& c : cases) {
        ConversionOutcome o = stopped;
        o.written = c.written;
        o.earlierKept = c.earlierKept;
        o.incomplete = c.incomplete;
        const TaskReport r = Report(task, o);
        EXPECT_EQ(r.error, c.text);
        EXPECT_STREQ(OutcomeName(r.kind), "stopped");
        auto json = Json(r);
        // A flag that is false is left out of the JSON, not written as false.
        EXPECT_EQ(json.count("earlier_kept"), c.earlierKept ? 1u : 0u) << c.text;
        EXPECT_EQ(json.count("incomplete"), c.incomplete ? 1u : 0u) << c.text;
    }

    ConversionOutcome failed;
    failed.result = ConversionResult::Failed;
    failed.writeFailed = true;
    // The path given here is printed in full, while the note on the kept MP4 uses only its base
    // name.
    failed.problem = Problem::Failure(Message::WriteFailed, ENOSPC).WithPath("/out/cam1.mp4");
    failed.earlierKept = true;
    EXPECT_EQ(Explain(task, failed), "writing /out/cam1.mp4 failed: No space left on device; the earlier cam1.mp4 was kept");
    // earlierKept stays true, so the note must also follow a failure that has nothing to do with
    // writing.
    failed.writeFailed = false;
    failed.problem = Problem::Failure(Message::CannotStartThread, EAGAIN);
    EXPECT_EQ(Explain(task, failed), "cannot start a thread: Resource temporarily unavailable; the earlier cam1.mp4 was kept");
    failed.earlierKept = false;
    EXPECT_EQ(Explain(task, failed), "cannot start a thread: Resource temporarily unavailable");
}

TEST(Report, UnreadableStretchesAreListedAsSuch)
{
    ConversionOutcome o;
    o.result = ConversionResult::Converted;
    o.written = true;
    // No readErrno is set here, so this stretch must get none of the unreadable fields.
    DamagedStretch garbled;
    garbled.offset = 1000;
    garbled.length = 512;
    garbled.recordedSeconds = 0.4;
    garbled.framesSkipped = 3;
    DamagedStretch unreadable;
    unreadable.offset = 65536;
    unreadable.length = 70000;
    unreadable.recordedSeconds = 2;
    unreadable.framesSkipped = 24;
    unreadable.readErrno = EIO;
    // The unreadable part lies inside the stretch: it starts 4096 bytes in and ends at 135168,
    // before the stretch's end at 135536.
    unreadable.unreadableOffset = 69632;
    unreadable.unreadableLength = 65536;
    // Has no effect on the single recording's report; in the join below it points to bad.h264.
    unreadable.input = 1;
    o.damaged = {garbled, unreadable};

    const Task single = Single();
    TaskReport r = Report(single, o);
    EXPECT_EQ(r.error,
              "salvaged; 2 damaged stretches skipped: at byte 1000 (recorded time 0:00.400), 512 bytes, then 3 frames to the next "
              "key frame; at byte 65536 (recorded time 0:02.000), 70000 bytes, 65536 of them unreadable (Input/output error), "
              "then 24 frames to the next key frame");
    // Searched as raw text because the stretches are nested objects, which also pins the order of
    // the fields. The closing brackets right after unreadable_length show that no input is named.
    EXPECT_NE(JsonLine(r).find("\"damaged\":[{\"offset\":1000,\"length\":512,\"time\":0.4,\"frames_skipped\":3},"
                               "{\"offset\":65536,\"length\":70000,\"time\":2.0,\"frames_skipped\":24,\"unreadable\":true,"
                               "\"read_error\":\"Input/output error\",\"unreadable_offset\":69632,\"unreadable_length\":65536}]"),
              std::string::npos)
        << JsonLine(r);
    // A salvage has a status of its own: the report is not failed, but stretches were skipped.
    EXPECT_EQ(ExitStatus({r}, RunEnd{}), 3);

    // In a join each stretch names its input.
    const Task join = Join3();
    // The outcome is the same; only the task differs, so the added names come from the join.
    r = Report(join, o);
    EXPECT_NE(r.error.find("skipped: in a.h264 at byte 1000 "), std::string::npos) << r.error;
    EXPECT_NE(r.error.find("; in bad.h264 at byte 65536 "), std::string::npos) << r.error;
    EXPECT_NE(JsonLine(r).find("\"unreadable_length\":65536,\"input\":\"/stick/bad.h264\"}]"), std::string::npos)
        << JsonLine(r);
}

TEST(Report, FoldersThatCouldNotBeReadAreCountedAndListed)
{
    const Task task = Single();
    ConversionOutcome o;
    o.result = ConversionResult::Converted;
    o.written = true;
    o.mediaSeconds = 61;
    const TaskReport r = Report(task, o);
    const std::vector<FolderError> folders = {{"/stick/locked", "Permission denied"}, {"/stick/bad", "Input/output error"}};
    const std::vector<std::string> lines = Summary({r}, folders, 12.34);
    // The converted task gets no line of its own; only the two folders follow the totals.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "1 converted, 2 folders not read; 1:01 of recordings in 12.3 s");
    EXPECT_EQ(lines[1], "  /stick/locked (folder not read): Permission denied");
    EXPECT_EQ(lines[2], "  /stick/bad (folder not read): Input/output error");
    // Counts of zero are left out, so "0 converted" does not appear, and one folder takes the
    // singular. Half a second shows two decimals where 12.34 above shows one.
    EXPECT_EQ(Summary({}, {folders[0]}, 0.5)[0], "1 folder not read; 0:00 of recordings in 0.50 s");
}

TEST(Report, ExitStatusSaysHowTheRunEnded)
{
    const Task task = Single();
    ConversionOutcome ok;
    ok.result = ConversionResult::Converted;
    ok.written = true;
    const TaskReport converted = Report(task, ok);
    // Copied from `ok`, so `written` stays true; the changed result alone makes this report
    // failed.
    ConversionOutcome bad = ok;
    bad.result = ConversionResult::Failed;
    const TaskReport failed = Report(task, bad);
    // A signal gives 128 plus its number, so 15 gives 143, and outranks the rest. Next, a write
    // error gives 1 even when stdout also lost its reader; that loss alone gives 130. An unread
    // folder turns a clean run into 1.
    struct Case {
        RunEnd end;
        std::vector<TaskReport> reports;
        int status;
    } cases[] = {
        {{}, {converted}, 0},
        {{}, {converted, failed}, 1},
        {{2, false, 0, false}, {converted}, 130},   // SIGINT
        {{15, false, 0, false}, {failed}, 143},     // SIGTERM
        {{1, false, 0, false}, {converted}, 129},   // SIGHUP
        {{15, true, ENOSPC, true}, {converted}, 143},  // the signal first
        {{0, false, ENOSPC, false}, {converted}, 1},   // output that could not be written
        {{0, true, ENOSPC, false}, {converted}, 1},
        {{0, true, 0, false}, {converted}, 130},       // stdout lost its reader
        {{0, false, 0, true}, {converted}, 1},         // a folder not read
    };
    for (const Case& c : cases)
        EXPECT_EQ(ExitStatus(c.reports, c.end), c.status) << c.end.signal << " " << c.end.writeError << " " << c.end.folderErrors;
}

}  // namespace
}  // namespace kestrel::cli

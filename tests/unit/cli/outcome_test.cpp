// Outcomes that mean one thing each: what a task the plan did not convert reports, which of them
// are said on their own line, how the summary counts them and what they do to the exit status.
#include <gtest/gtest.h>

#include "cli/report.h"

namespace kestrel::cli {
namespace {

// Every task gets the same two paths, so the expected texts can name them and the rows differ in
// nothing but decision and reason.
Task WithDecision(Decision d, const std::string& reason)
{
    Task t;
    t.input = "/stick/cam1.h264";
    t.output = "/out/cam1.mp4";
    t.decision = d;
    t.reason = reason;
    return t;
}

// A failed task is not always announced: one that never started counts as failed but is silent
// even with -v, while a kept one is no failure and is mentioned with -v only.
TEST(Outcome, EachTaskNotConvertedHasAnOutcomeOfItsOwn)
{
    struct Case {
        Decision decision;
        const char* name;
        bool failed;
        bool said;         // printed on its own line
        bool saidVerbose;  // ... with -v
        std::string error;
    } cases[] = {
        {Decision::Keep, "kept", false, false, true, "/out/cam1.mp4 exists; left alone"},
        {Decision::Refuse, "refused", true, true, true, "its MP4 would replace a recording"},
        {Decision::Collision, "collision", true, true, true, "would write the same MP4 as /stick/a/cam1.h264"},
        // A task the plan would convert, met after a stop.
        {Decision::Convert, "not_started", true, false, false, "stopped before it started"},
    };
    for (const Case& c : cases) {
        // A task the plan would convert carries no reason, so its expected text has to come from
        // NotConverted itself. For the other decisions the plan's reason must pass through
        // unchanged.
        const Task task = WithDecision(c.decision, c.decision == Decision::Convert ? "" : c.error);
        // A TaskReport points to its task, so the task is a named local that outlives the report.
        const TaskReport r = NotConverted(task);
        EXPECT_STREQ(OutcomeName(r.kind), c.name);
        EXPECT_EQ(r.failed, c.failed) << c.name;
        EXPECT_EQ(r.error, c.error) << c.name;
        EXPECT_EQ(SaysOnItsOwn(r, false), c.said) << c.name;
        EXPECT_EQ(SaysOnItsOwn(r, true), c.saidVerbose) << c.name;
        // With a default RunEnd, the single report alone decides the status: 1 if it failed,
        // otherwise 0.
        EXPECT_EQ(ExitStatus({r}, RunEnd{}), c.failed ? 1 : 0) << c.name;
    }
}

// A stop changes the outcome just where the result is Converted, which becomes Stopped. In the
// rows where a stop meets a failed write or a read error, the error wins, so it is not hidden
// behind the stop.
TEST(Outcome, NamesOfConversionsThatRan)
{
    struct Case {
        ConversionResult result;
        bool stopped, writeFailed;
        Outcome kind;
        const char* name;
    } cases[] = {
        {ConversionResult::Converted, false, false, Outcome::Converted, "converted"},
        {ConversionResult::Converted, true, false, Outcome::Stopped, "stopped"},
        {ConversionResult::FormatError, false, false, Outcome::Malformed, "malformed"},
        {ConversionResult::Refused, false, false, Outcome::Refused, "refused"},
        {ConversionResult::Failed, false, true, Outcome::Failed, "failed"},
        {ConversionResult::Failed, true, true, Outcome::Failed, "failed"},  // stopped, but the MP4 could not be finished
        {ConversionResult::ReadError, true, false, Outcome::ReadError, "read_error"},
    };
    for (const Case& c : cases) {
        ConversionOutcome o;
        o.result = c.result;
        o.stopped = c.stopped;
        o.writeFailed = c.writeFailed;
        EXPECT_EQ(OutcomeOf(o), c.kind) << c.name;
        // OutcomeName also accepts the whole ConversionOutcome and must agree with the kind
        // checked above.
        EXPECT_STREQ(OutcomeName(o), c.name);
    }
}

// There are 2 + 3 + 297 + 1 = 303 reports but just two lines: kept and not started tasks appear as
// counts, and the collision alone gets a line with its reason.
TEST(Outcome, TheSummaryCountsKeptAndNotStartedInOneLine)
{
    ConversionOutcome ok;
    ok.result = ConversionResult::Converted;
    ok.written = true;
    ok.mediaSeconds = 30;
    const Task convert = WithDecision(Decision::Convert, "");
    const Task keep = WithDecision(Decision::Keep, "/out/cam1.mp4 exists; left alone");
    const Task collide = WithDecision(Decision::Collision, "would write the same MP4 as /stick/a/cam1.h264; not converted");
    TaskReport converted;
    converted.task = &convert;
    converted.kind = OutcomeOf(ok);
    converted.outcome = ok;
    // Two conversions of 30 media seconds each make the 1:00 in the expected summary.
    std::vector<TaskReport> reports{converted, converted};
    for (int i = 0; i < 3; ++i) reports.push_back(NotConverted(keep));
    // All these reports share one Task, which is enough because the summary only counts them.
    for (int i = 0; i < 297; ++i) reports.push_back(NotConverted(convert));
    reports.push_back(NotConverted(collide));
    // The last argument is the run's elapsed seconds, printed as 2.00 s.
    const std::vector<std::string> lines = Summary(reports, {}, 2);
    // ASSERT, because the checks below index both lines.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "2 converted, 3 kept, 297 not started, 1 collision; 1:00 of recordings in 2.00 s");
    EXPECT_EQ(lines[1], "  /stick/cam1.h264 (collision): would write the same MP4 as /stick/a/cam1.h264; not converted");

    // Plurals where English has them.
    EXPECT_EQ(Summary({NotConverted(collide), NotConverted(collide)}, {}, 0)[0], "2 collisions; 0:00 of recordings in 0.00 s");
    // "kept" reads the same for one task as for three, unlike "collision".
    EXPECT_EQ(Summary({NotConverted(keep)}, {}, 0)[0], "1 kept; 0:00 of recordings in 0.00 s");
}

}  // namespace
}  // namespace kestrel::cli

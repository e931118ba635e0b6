// The plan as the dry run shows it: each decision's text and JSON, the status it gives, and the
// span a clip's name carries.
#include <gtest/gtest.h>

#include "cli/dry_run.h"
#include "tests/support/flat_json.h"

namespace kestrel::cli {
namespace {

// Fills in tasks and plans by hand and compares what PlanText, PlanJson, PlanStatus and
// ClipSpanName make of them. Each decision goes through text, JSON and status in one loop, and its
// JSON line is added to a string that is validated as a whole at the end. The clip spans are a
// plain table from seconds to name.
TEST(Plan, EachDecisionAsTextAndJson)
{
    struct Case {
        Decision decision;
        std::string reason;
        std::string text;
        std::string name;
    } cases[] = {
        {Decision::Convert, "", "/in/cam1.h264 -> /out/cam1.mp4: convert", "convert"},
        {Decision::Keep, "/out/cam1.mp4 exists; left alone", "/in/cam1.h264 -> /out/cam1.mp4: keep: /out/cam1.mp4 exists; left alone",
         "keep"},
        {Decision::Refuse, "not a recording: bad first record header",
         "/in/cam1.h264 -> /out/cam1.mp4: refuse: not a recording: bad first record header", "refuse"},
        {Decision::Collision, "would write the same MP4 as /in/a/cam1.h264; not converted",
         "/in/cam1.h264 -> /out/cam1.mp4: collision: would write the same MP4 as /in/a/cam1.h264; not converted", "collision"},
    };
    std::string lines;
    for (const Case& c : cases) {
        Task t;
        t.input = "/in/cam1.h264";
        t.output = "/out/cam1.mp4";
        t.decision = c.decision;
        t.reason = c.reason;
        EXPECT_EQ(PlanText(t), c.text);
        auto json = test::ParseFlatJson(PlanJson(t));
        ASSERT_TRUE(json.has_value());
        EXPECT_EQ((*json)["kind"], "plan");
        EXPECT_EQ((*json)["decision"], c.name);
        // An empty reason comes back from the flat parser as the text null, so only the convert
        // case expects that word.
        EXPECT_EQ((*json)["reason"], c.reason.empty() ? "null" : c.reason);
        EXPECT_EQ(json->count("inputs"), 0u);
        lines += PlanJson(t) + "\n";
        Plan plan;
        plan.tasks = {t};
        EXPECT_EQ(PlanStatus(plan), c.decision == Decision::Refuse || c.decision == Decision::Collision ? 1 : 0) << c.name;
        // A folder error alone makes the status 1, even for the tasks that gave 0 just before.
        plan.folderErrors = {{"/in/locked", "Permission denied"}};
        EXPECT_EQ(PlanStatus(plan), 1);
    }
    Task join;
    join.join = true;
    join.input = "/in/a.h264";
    // A lone 0xff byte is not valid UTF-8. The text keeps it as it is, but the JSON line must
    // still pass the final check.
    join.joined = {"/in/b\xff.h264"};
    join.output = "/out/j.mp4";
    EXPECT_EQ(PlanText(join), "/in/a.h264 + /in/b\xff.h264 -> /out/j.mp4: convert");
    lines += PlanJson(join) + "\n";
    test::ExpectValidJson(lines);
}

TEST(Plan, ClipSpansInNames)
{
    struct Case {
        // Both are seconds, and a to of -1 means the end. 3723.004 is 1 h 2 min 3.004 s, so
        // 010203.004; 800 is 13 min 20 s, and its zero milliseconds are left out: 001320.
        double from, to;
        std::string name;
    } cases[] = {
        {800, 920, "_001320-001520"},
        {1.5, -1, "_000001.500-end"},
        {0, 1.92, "_000000-000001.920"},
        {3723.004, 3723.5, "_010203.004-010203.500"},
        {0.0004, -1, "_000000-end"},    // below a millisecond
        {59.9996, -1, "_000100-end"},   // rounds to the next second, never to "60"
        {360000, -1, "_1000000-end"},   // a hundred hours
    };
    for (const Case& c : cases) EXPECT_EQ(ClipSpanName(c.from, c.to), c.name) << c.from;
}

}  // namespace
}  // namespace kestrel::cli

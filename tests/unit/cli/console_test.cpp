// How progress is shown, as tables: the style for the options and the terminal, the block cut to
// the terminal's height, and the progress objects for programs.
#include <gtest/gtest.h>

#include "cli/console.h"
#include "tests/support/flat_json.h"

namespace kestrel::cli {
namespace {

TEST(Console, TheStyleOfProgress)
{
    struct Case {
        int progress;
        bool json, quiet, tty;
        const char* term;
        ProgressStyle style;
    } cases[] = {
        {-1, false, false, true, "xterm-256color", ProgressStyle::Redraw},
        {-1, false, false, true, nullptr, ProgressStyle::Redraw},       // a terminal that names no type
        {-1, false, false, true, "dumb", ProgressStyle::Lines},         // cannot move its cursor
        {-1, false, false, false, "xterm", ProgressStyle::None},        // not a terminal, not asked
        {1, false, false, false, "xterm", ProgressStyle::Lines},        // asked for, into a file or pipe
        {1, false, false, true, "screen", ProgressStyle::Redraw},
        {0, false, false, true, "xterm", ProgressStyle::None},          // --no-progress
        {-1, false, true, true, "xterm", ProgressStyle::None},          // -q
        {1, true, false, false, nullptr, ProgressStyle::JsonLines},
        {1, true, false, true, "xterm", ProgressStyle::JsonLines},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ChooseProgressStyle(c.progress, c.json, c.quiet, c.tty, c.term), c.style)
            << c.progress << c.json << c.quiet << c.tty << (c.term != nullptr ? c.term : "(unset)");
}

TEST(Console, TheBlockFitsTheHeight)
{
    const auto slots = [](size_t n) {
        std::vector<std::string> lines;
        for (size_t i = 1; i <= n; ++i) lines.push_back("cam" + std::to_string(i));
        return lines;
    };
    struct Case {
        size_t slots;
        bool batch;
        size_t rows;
        std::vector<std::string> lines;
    } cases[] = {
        {2, true, 24, {"cam1", "cam2", "[0/2]"}},
        {16, true, 10, {"cam1", "cam2", "cam3", "cam4", "cam5", "cam6", "cam7", "... 9 more", "[0/2]"}},
        {9, false, 10, {"cam1", "cam2", "cam3", "cam4", "cam5", "cam6", "cam7", "cam8", "cam9"}},
        {10, false, 10, {"cam1", "cam2", "cam3", "cam4", "cam5", "cam6", "cam7", "cam8", "... 2 more"}},
        {8, true, 10, {"cam1", "cam2", "cam3", "cam4", "cam5", "cam6", "cam7", "cam8", "[0/2]"}},
        {3, true, 3, {"... 3 more", "[0/2]"}},
        {3, true, 2, {"[0/2]"}},
        {3, false, 1, {"... 3 more"}},
        {1, false, 0, {"cam1"}},  // a height that says nothing: one line
    };
    for (const Case& c : cases) {
        const std::vector<std::string> lines = FitToHeight(slots(c.slots), c.batch ? "[0/2]" : "", c.rows);
        EXPECT_EQ(lines, c.lines) << c.slots << " in " << c.rows;
        EXPECT_LT(lines.size(), std::max<size_t>(c.rows, 2)) << c.slots << " in " << c.rows;
    }
}

TEST(Console, ProgressObjects)
{
    ProgressFacts f;
    f.input = "/stick/前门\xff.h264";
    f.output = "/out/前门\xef\xbf\xbd.mp4";
    f.task = 2;
    f.tasks = 5;
    f.size = 1000;
    std::string lines = ProgressJson(f) + "\n";
    auto start = test::ParseFlatJson(ProgressJson(f));
    ASSERT_TRUE(start.has_value());
    EXPECT_EQ((*start)["kind"], "progress");
    EXPECT_EQ((*start)["speed"], "null");  // nothing to measure yet
    EXPECT_EQ((*start)["eta"], "null");
    EXPECT_EQ((*start)["percent"], "0.0");
    EXPECT_EQ(start->count("input_hex"), 1u);
    f.position = 250;
    f.mediaSeconds = 30;
    f.elapsed = 2;
    lines += ProgressJson(f) + "\n";
    auto running = test::ParseFlatJson(ProgressJson(f));
    ASSERT_TRUE(running.has_value());
    EXPECT_EQ((*running)["percent"], "25.0");
    EXPECT_EQ((*running)["speed"], "15.0");
    EXPECT_EQ((*running)["eta"], "6.0");
    f.phase = "writing index";
    f.position = 1000;
    lines += ProgressJson(f) + "\n";
    auto index = test::ParseFlatJson(ProgressJson(f));
    ASSERT_TRUE(index.has_value());
    EXPECT_EQ((*index)["phase"], "writing index");
    EXPECT_EQ((*index)["eta"], "null");  // how long the index takes is not known here
    test::ExpectValidJson(lines);
}

}  // namespace
}  // namespace kestrel::cli

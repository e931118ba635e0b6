// The pure text functions of the command line: escaping for a terminal, display width from the
// Unicode data, cutting to columns, and the JSON lines with their exact-bytes fields.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cli/json.h"
#include "common/text.h"

namespace kestrel::cli {
namespace {

TEST(Text, TerminalSafeEscapesWhatCouldDriveATerminal)
{
    struct Case {
        std::string in, out;
    } cases[] = {
        {"cam1.h264", "cam1.h264"},
        {"前门 录像.h264", "前门 录像.h264"},
        {"a\x1b[2Jb", "a\\x1b[2Jb"},
        {"line\nbreak\ttab\r", "line\\nbreak\\ttab\\r"},
        {"del\x7f", "del\\x7f"},
        {"c1\xc2\x9b" "31m", "c1\\xc2\\x9b31m"},  // CSI as a C1 control
        {"bad\xff\xfe", "bad\\xff\\xfe"},
        {"overlong\xc0\xaf", "overlong\\xc0\\xaf"},
        {"surrogate\xed\xa0\x80", "surrogate\\xed\\xa0\\x80"},
        {"cut\xe4\xb8", "cut\\xe4\\xb8"},
        {"\xf0\x9f\x9a\x80", "\xf0\x9f\x9a\x80"},  // U+1F680 stays as it is
        // The edges of UTF-8: the last code points of each length and around the surrogates stay,
        // what lies past them is escaped byte by byte.
        {"\xdf\xbf\xe0\xa0\x80", "\xdf\xbf\xe0\xa0\x80"},  // U+07FF, U+0800
        {"\xed\x9f\xbf\xee\x80\x80", "\xed\x9f\xbf\xee\x80\x80"},  // U+D7FF, U+E000
        {"\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf"},  // U+10FFFF
        {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},  // past U+10FFFF
        {"\xf5\x80", "\\xf5\\x80"},
        {"\xc1\xbf", "\\xc1\\xbf"},  // overlong, two bytes
        {"\xe0\x9f\xbf", "\\xe0\\x9f\\xbf"},  // overlong, three bytes
        {"\xf0\x8f\xbf\xbf", "\\xf0\\x8f\\xbf\\xbf"},  // overlong, four bytes
        {"a\x80" "b", "a\\x80b"},  // a continuation byte alone
        {"\xe4\xb8" "A", "\\xe4\\xb8A"},  // cut short by an ASCII byte
    };
    for (const Case& c : cases) EXPECT_EQ(TerminalSafe(c.in), c.out) << c.out;
}

TEST(Text, DisplayWidthFollowsTheUnicodeData)
{
    struct Case {
        const char* text;
        size_t width;
    } cases[] = {
        {"", 0},
        {"cam1.h264", 9},
        {"前门", 4},
        {"\xf0\x9f\x9a\x80", 2},           // U+1F680 ROCKET, an emoji of wide presentation
        {"\xf0\x9f\x98\x80", 2},           // U+1F600
        {"\xe2\x8c\x9a", 2},               // U+231A WATCH
        {"\xe2\x98\x83", 1},               // U+2603 SNOWMAN: text presentation, narrow
        {"e\xcc\x81", 1},                  // e and a combining acute accent
        {"a\xe2\x80\x8b" "b", 2},          // a zero-width space between
        {"\xef\xbc\xa1", 2},               // U+FF21 FULLWIDTH A
        {"\xe3\x80\x80", 2},               // U+3000 IDEOGRAPHIC SPACE
        {"\xf0\xa0\x80\x80", 2},           // U+20000, CJK Extension B
        {"\xff", 1},                       // not UTF-8: one column, as its escape starts
    };
    for (const Case& c : cases) EXPECT_EQ(DisplayWidth(c.text), c.width) << TerminalSafe(c.text);
}

TEST(Text, CuttingNeverEndsInsideACharacter)
{
    struct Case {
        std::string text;
        size_t columns;
        std::string cut, elided;
    } cases[] = {
        {"front-door.h264", 20, "front-door.h264", "front-door.h264"},
        {"front-door.h264", 8, "front-do", "front..."},
        {"前门录像.h264", 5, "前门", "前..."},
        {"前门录像.h264", 6, "前门录", "前..."},
        {"前门录像.h264", 7, "前门录", "前门..."},
        {"\xf0\x9f\x9a\x80\xf0\x9f\x9a\x80rocket", 3, "\xf0\x9f\x9a\x80", "..."},
        {"\xf0\x9f\x9a\x80\xf0\x9f\x9a\x80rocket", 5, "\xf0\x9f\x9a\x80\xf0\x9f\x9a\x80r", "\xf0\x9f\x9a\x80..."},
        {"abc", 2, "ab", ".."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CutToColumns(c.text, c.columns), c.cut) << c.text << " " << c.columns;
        EXPECT_EQ(Elide(c.text, c.columns), c.elided) << c.text << " " << c.columns;
        EXPECT_LE(DisplayWidth(Elide(c.text, c.columns)), c.columns);
    }
}

TEST(Text, ClockTextWritesEveryFormTheFrontEndsUse)
{
    struct Case {
        double seconds;
        ClockForm form;
        const char* text;
    } cases[] = {
        {5.76, {}, "0:06"},                                          // a length, to the nearest second
        {5.4999, {}, "0:05"},
        {3725.25, {}, "1:02:05"},                                    // hours only when there are some
        {5.76, {.millis = true}, "0:05.760"},                        // a moment pointed at
        {59.9996, {.millis = true}, "1:00.000"},                     // the carry reaches the minutes
        {3725.25, {.millis = true, .hours = true}, "1:02:05.250"},   // as the clip options take it
        {5.76, {.millis = true, .hours = true}, "0:00:05.760"},
        {59.9, {.hours = true}, "0:01:00"},                          // an activity stretch's end
        {59.9, {.hours = true, .floor = true}, "0:00:59"},           // a contact sheet's label: the second it is in
        {-0.2, {.millis = true}, "0:00.000"},                        // never below 0
        {360000, {}, "100:00:00"},
    };
    for (const Case& c : cases) EXPECT_EQ(ClockText(c.seconds, c.form), c.text) << c.seconds;
}

TEST(Json, LinesAreValidUtf8WithEveryControlEscaped)
{
    struct Case {
        std::string path;
        std::string text;  // the line's "input" field as written
        bool hex;
    } cases[] = {
        {"/stick/cam1.h264", "\"/stick/cam1.h264\"", false},
        {"/stick/前门.h264", "\"/stick/前门.h264\"", false},
        {"q\"uote\\back", "\"q\\\"uote\\\\back\"", false},
        {"esc\x1b[1m", "\"esc\\u001b[1m\"", false},
        {"nl\ntab\t", "\"nl\\ntab\\t\"", false},
        {"del\x7f", "\"del\\u007f\"", false},
        {"c1\xc2\x85", "\"c1\\u0085\"", false},
        {"bad\xff.h264", "\"bad\xef\xbf\xbd.h264\"", true},
        {"\xe4\xb8", "\"\xef\xbf\xbd\"", true},  // a cut character is one U+FFFD
    };
    for (const Case& c : cases) {
        Json o = JsonObject("conversion");
        SetPath(o, "input", c.path);
        const std::string line = JsonText(o);
        EXPECT_EQ(line.rfind("{\"kind\":\"conversion\",\"version\":1,\"input\":" + c.text, 0), 0u) << line;
        // Nothing a terminal would act on is left, so the console passes the line unchanged.
        EXPECT_EQ(TerminalSafe(line), line);
        const auto parsed = nlohmann::json::parse(line);
        EXPECT_EQ(parsed.contains("input_hex"), c.hex) << line;
        if (c.hex) {
            EXPECT_EQ(parsed["input_hex"], Hex(c.path));
        } else {
            EXPECT_EQ(parsed["input"], c.path);
        }
    }
    EXPECT_EQ(Hex(std::string("\x00\xff" "a", 3)), "00ff61");
}

TEST(Json, TimesAreRoundedToTheirDigits)
{
    EXPECT_EQ(JsonText(Json{{"t", Rounded(29.36)}}), "{\"t\":29.36}");
    EXPECT_EQ(JsonText(Json{{"t", Rounded(0.1 + 0.2)}}), "{\"t\":0.3}");
    EXPECT_EQ(JsonText(Json{{"t", Rounded(1.0 / 3)}}), "{\"t\":0.333}");
    EXPECT_EQ(JsonText(Json{{"t", Rounded(0.00012, 4)}}), "{\"t\":0.0001}");
    EXPECT_EQ(JsonText(Json{{"t", Rounded(2)}}), "{\"t\":2.0}");
}

}  // namespace
}  // namespace kestrel::cli

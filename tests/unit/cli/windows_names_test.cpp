// The names Windows cannot hold, checked on every system as tables: the rule for one component,
// the components of a path (drives and UNC prefixes are none), and the message naming the one
// refused. Also the path texts of this system.
#include <gtest/gtest.h>

#include "cli/forbidden_names.h"
#include "platform/paths.h"

namespace kestrel::platform {
namespace {

TEST(WindowsNames, OneComponent)
{
    // Device names match in any case and by the part before the first dot, so "Nul.tar.gz" is
    // refused, and "nul .mp4" too, despite the space. The whole part must match: "CONSOLE", "xcon"
    // and "LPT10" pass. ".." passes although it ends with a dot. `character` is 0 unless a
    // character is the problem.
    struct Case {
        std::string name;
        NameProblem problem;
        char character;
    } cases[] = {
        {"cam1.mp4", NameProblem::None, 0},         {"a b.mp4", NameProblem::None, 0},
        {"录像.mp4", NameProblem::None, 0},          {"..", NameProblem::None, 0},
        {"CONSOLE.mp4", NameProblem::None, 0},      {"COM0.mp4", NameProblem::None, 0},
        {"LPT10", NameProblem::None, 0},            {"xcon", NameProblem::None, 0},
        {"a<b", NameProblem::Character, '<'},       {"a>b", NameProblem::Character, '>'},
        {"12:00.mp4", NameProblem::Character, ':'}, {"say \"hi\"", NameProblem::Character, '"'},
        {"a|b", NameProblem::Character, '|'},       {"what?", NameProblem::Character, '?'},
        {"*.mp4", NameProblem::Character, '*'},     {"tab\there", NameProblem::Character, '\t'},
        {std::string("\x1f", 1), NameProblem::Character, '\x1f'},
        {"cam1.", NameProblem::TrailingDotOrSpace, 0}, {"cam1 ", NameProblem::TrailingDotOrSpace, 0},
        {"CON", NameProblem::DeviceName, 0},        {"con.mp4", NameProblem::DeviceName, 0},
        {"Nul.tar.gz", NameProblem::DeviceName, 0}, {"aux", NameProblem::DeviceName, 0},
        {"prn.h264", NameProblem::DeviceName, 0},   {"COM1", NameProblem::DeviceName, 0},
        {"com9.mp4", NameProblem::DeviceName, 0},   {"LPT5.txt", NameProblem::DeviceName, 0},
        {"nul .mp4", NameProblem::DeviceName, 0},
    };
    for (const Case& c : cases) {
        const NameCheck check = WindowsNameProblem(c.name);
        EXPECT_EQ(check.problem, c.problem) << c.name;
        EXPECT_EQ(check.character, c.character) << c.name;
    }
}

TEST(WindowsNames, ComponentsLeaveOutDrivesAndPrefixes)
{
    // Both slashes separate. "." and ".." are dropped but not resolved, so "x/../y.mp4" still
    // yields x. A server and its share count as prefix, like a drive. A colon that does not follow
    // a leading drive letter stays in its component, where the character rule can refuse it.
    struct Case {
        std::string path;
        std::vector<std::string> components;
    } cases[] = {
        {"C:\\out\\cam1.mp4", {"out", "cam1.mp4"}},
        {"c:cam1.mp4", {"cam1.mp4"}},
        {"D:/videos/./x/../y.mp4", {"videos", "x", "y.mp4"}},
        {"\\\\server\\share\\cam1.h264", {"cam1.h264"}},
        {"//server/share/in/cam1.h264", {"in", "cam1.h264"}},
        {"\\\\?\\C:\\long\\name.mp4", {"long", "name.mp4"}},
        {"\\\\.\\C:\\x.mp4", {"x.mp4"}},
        {"relative\\a:b.mp4", {"relative", "a:b.mp4"}},
        {"out/", {"out"}},
    };
    for (const Case& c : cases) EXPECT_EQ(WindowsComponents(c.path), c.components) << c.path;
}

TEST(WindowsNames, TheMessageNamesThePathAndTheComponent)
{
    // An empty text means that Windows can hold the path.
    EXPECT_EQ(cli::WindowsPathProblem("C:\\out\\cam1.mp4"), "");
    EXPECT_EQ(cli::WindowsPathProblem("\\\\nas\\cams\\x.mp4"), "");
    // Folders are checked as well as the last name. The name is quoted as written, while the
    // device is given in capitals.
    EXPECT_EQ(cli::WindowsPathProblem("D:\\aux\\x.mp4"), "D:\\aux\\x.mp4: Windows cannot hold the name 'aux': AUX is the name of a device");
    EXPECT_EQ(cli::WindowsPathProblem("out\\12:00.mp4"),
              "out\\12:00.mp4: Windows cannot hold the name '12:00.mp4': the character ':' is not allowed in names");
    EXPECT_EQ(cli::WindowsPathProblem("dir./x.mp4"),
              "dir./x.mp4: Windows cannot hold the name 'dir.': a name cannot end with a dot or a space");
}

// A backslash or a drive prefix is an ordinary part of a name under these rules, and a path ending
// in '/' has an empty base name.
TEST(Paths, TextsOfThisSystem)
{
    // Linux: only '/' separates, and a join is always folder/name.
    if (WindowsNamesOnly()) GTEST_SKIP() << "the Linux rules";
    struct Case {
        std::string path, base;
    } cases[] = {{"a/b/cam1.h264", "cam1.h264"}, {"cam1.h264", "cam1.h264"}, {"dir/", ""},
                 {"a\\b.h264", "a\\b.h264"},     {"/x", "x"},                {"C:x", "C:x"}};
    for (const Case& c : cases) EXPECT_EQ(BaseName(c.path), c.base) << c.path;
    EXPECT_EQ(JoinPath("out", "x.png"), "out/x.png");
    // The separator is added without looking for one already there, so it doubles. An empty folder
    // adds none, which keeps "x.png" relative instead of making it "/x.png".
    EXPECT_EQ(JoinPath("out/", "x.png"), "out//x.png");
    EXPECT_EQ(JoinPath("", "x.png"), "x.png");
}

}  // namespace
}  // namespace kestrel::platform

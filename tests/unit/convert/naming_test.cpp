/*
 * Checks how the path of a recording is turned into the names its conversion uses, and how a name
 * is fitted into a display field of fixed size. The paths are plain strings, and no recording is
 * created for them. The display copy is tried at the limit of the field, with one-byte and with
 * three-byte characters.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "convert/naming.h"

namespace kestrel {
namespace {

TEST(DeriveNames, Table)
{
    // An empty outputFolder puts the MP4 beside the input, and any other value replaces the
    // input's folder. The base ends at ".h264" in the file name, in either letter case; without
    // one, an extension such as ".avi" goes too, but a leading dot stays.
    struct Case {
        const char* input;
        const char* outputFolder;
        const char* base;
        const char* outputPath;
    } cases[] = {
        {"/rec/cam1.h264", "", "cam1", "/rec/cam1.mp4"},
        {"/rec/cam1.h264", "/out", "cam1", "/out/cam1.mp4"},
        {"/rec/cam1.h264", "/", "cam1", "//cam1.mp4"},  // the separator is always added
        {"/rec/cam1.h264", "/out/", "cam1", "/out//cam1.mp4"},
        {"/rec/x.y.h264", "", "x.y", "/rec/x.y.mp4"},
        {"/rec/cam1.h264.bak", "", "cam1", "/rec/cam1.mp4"},
        {"cam1.h264", "", "cam1", "cam1.mp4"},
        {"/rec//cam1.h264", "", "cam1", "/rec//cam1.mp4"},
        {"/rec/a b/录像 1.h264", "", "录像 1", "/rec/a b/录像 1.mp4"},
        // Open cases: no ".h264" in this case, or the first one in a folder name.
        {"/rec/cam1.H264", "", "cam1", "/rec/cam1.mp4"},
        {"/rec.h264/cam1.h264", "", "cam1", "/rec.h264/cam1.mp4"},
        {"/rec.h264/cam1.H264.bak", "/o", "cam1", "/o/cam1.mp4"},
        {"/rec/cam1.avi", "", "cam1", "/rec/cam1.mp4"},
        {"/rec/cam1", "", "cam1", "/rec/cam1.mp4"},
        {"/rec/.hidden", "", ".hidden", "/rec/.hidden.mp4"},
        {"/rec/", "", "", "/rec/.mp4"},
        {"rtmp:x.h264", "", "rtmp:x", "rtmp:x.mp4"},
        {"/rec/a\\b.h264", "", "a\\b", "/rec/a\\b.mp4"},  // an ordinary character here
    };
    for (const Case& c : cases) {
        RecordingNames n = DeriveNames(c.input, c.outputFolder);
        EXPECT_EQ(n.baseName, c.base) << c.input;
        // Built from the base and not taken from the input, so "/rec/cam1.avi" gives "cam1.h264"
        // here.
        EXPECT_EQ(n.inName, std::string(c.base) + ".h264") << c.input;
        EXPECT_EQ(n.outName, std::string(c.base) + ".mp4") << c.input;
        EXPECT_EQ(n.outputPath, c.outputPath) << c.input << " -> " << c.outputFolder;
    }
}

// fileName keeps the last part of the path untouched, with its extension and letter case, while
// outName comes from the shortened base.
TEST(DeriveNames, TheFileNameIsTheRecordingsOwn)
{
    EXPECT_EQ(DeriveNames("/rec/notes.txt", "").fileName, "notes.txt");
    EXPECT_EQ(DeriveNames("/rec/notes.txt", "").outName, "notes.mp4");
    EXPECT_EQ(DeriveNames("/rec/cam1.H264", "/o").fileName, "cam1.H264");
    EXPECT_EQ(DeriveNames("/rec.h264/cam1.h264.bak", "").fileName, "cam1.h264.bak");
    EXPECT_EQ(DeriveNames("cam1", "").fileName, "cam1");
}

TEST(CopyDisplayName, CutsAtACharacterBoundary)
{
    char field[DISPLAY_NAME_SIZE];
    CopyDisplayName(field, "cam1.h264");
    EXPECT_STREQ(field, "cam1.h264");

    const std::string ascii(70, 'a');
    CopyDisplayName(field, ascii);
    EXPECT_EQ(std::strlen(field), 63u);

    // 21 three-byte characters are 63 bytes and fit; one more ASCII byte in front pushes the last out.
    std::string chinese;
    // 22 characters are 66 bytes, so the last one has to go even without the "x".
    for (int i = 0; i < 22; ++i) chinese += "录";
    CopyDisplayName(field, chinese);
    EXPECT_EQ(std::strlen(field), 63u);
    CopyDisplayName(field, "x" + chinese);
    // "x" and 20 characters take 61 bytes. The next character would end at byte 64, so two bytes
    // stay unused rather than hold part of it.
    EXPECT_EQ(std::strlen(field), 61u);
    EXPECT_EQ(std::string(field), "x" + chinese.substr(0, 60));
}

}  // namespace
}  // namespace kestrel

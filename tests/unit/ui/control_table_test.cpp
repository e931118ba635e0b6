// The control table against the window's controls as written out here, one by one.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "ui/control_table.h"

namespace {

// One control as the table must hold it. Many rows share the id -1, so rows are matched by
// position and not by id.
struct Expected {
    int id;
    std::string text;
    int x, y, w, h;
    uint32_t style;
};

constexpr uint32_t kButton = 0x50010000;  // WS_CHILD | WS_VISIBLE | WS_TABSTOP
constexpr uint32_t kStatic = 0x50020000;  // WS_CHILD | WS_VISIBLE | WS_GROUP
constexpr uint32_t kEditRO = 0x50810880;  // ... | WS_BORDER | WS_TABSTOP | ES_READONLY | ES_AUTOHSCROLL
constexpr uint32_t kEtched = 0x50000012;  // ... | SS_ETCHEDFRAME

// The order is part of the check, since rows are compared index by index, and so is each byte of
// the text: the label of the file row ends in an ASCII colon, that of the folder row in a
// full-width one. The 22 is repeated in the test, so a new control changes both.
const Expected kMain[22] = {
    {1000, "浏览", 336, 40, 33, 14, kButton},
    {1001, "转换", 372, 64, 33, 14, kButton},
    {-1, "文件转换", 16, 17, 28, 8, kStatic},
    {1002, "", 61, 40, 269, 14, kEditRO},
    {-1, "选择文件:", 25, 43, 31, 8, kStatic},
    {-1, "", 7, 29, 432, 1, kEtched},
    {-1, "批量转换", 16, 124, 28, 8, kStatic},
    {-1, "选择路径：", 25, 153, 35, 8, kStatic},
    {-1, "", 7, 105, 432, 1, kEtched},
    {-1, "", 7, 136, 432, 1, kEtched},
    {1004, "", 61, 151, 269, 14, kEditRO},
    {1005, "浏览", 336, 151, 33, 14, kButton},
    {1006, "转换", 372, 175, 33, 14, kButton},
    {1008, "状态：", 25, 88, 380, 8, kStatic},
    {1009, "状态：", 25, 202, 380, 8, kStatic},
    {-1, "输出路径:", 25, 66, 31, 8, kStatic},
    {1010, "", 61, 64, 269, 14, kEditRO},
    {1012, "浏览", 336, 64, 33, 14, kButton},
    {-1, "输出路径:", 25, 177, 31, 8, kStatic},
    {1013, "", 61, 175, 269, 14, kEditRO},
    {1014, "浏览", 336, 175, 33, 14, kButton},
    {-1, "说明:  如果未选择输出路径, 则输出到原始文件目录; 为避免路径原因导致转换失败，已禁用手动输入功能", 27, 246, 380,
     8, kStatic},
};

const Expected kAbout[4] = {
    {-1, "", 14, 14, 20, 20, 0x50000003},
    {-1, "录像文件转换 v1.1", 42, 14, 114, 8, 0x50020080},
    {-1, "本工具仅用于指定录像格式转换", 42, 26, 114, 8, 0x50020000},
    {1, "确定", 113, 41, 50, 14, 0x50030001},
};

void ExpectControls(const ControlSpec* table, int count, const Expected* expected, int expectedCount)
{
    // A count that differs ends the helper here, before a shorter table could be read past its
    // end; the calling test still goes on to its next check.
    ASSERT_EQ(count, expectedCount);
    for (int i = 0; i < count; ++i) {
        // Counted from 1, so control 14 in a failure is index 13 of the table.
        SCOPED_TRACE("control " + std::to_string(i + 1));
        const ControlSpec& c = table[i];
        const Expected& e = expected[i];
        EXPECT_EQ(c.id, e.id);
        EXPECT_EQ(std::string(c.text), e.text);
        EXPECT_EQ(c.x, e.x);
        EXPECT_EQ(c.y, e.y);
        EXPECT_EQ(c.width, e.w);
        EXPECT_EQ(c.height, e.h);
        // gtest prints the two values in decimal; the message adds them in hex, where the style
        // bits can be read.
        EXPECT_EQ(c.style, e.style) << std::hex << c.style << " != " << e.style;
    }
}

}  // namespace

TEST(ControlTable, MainWindowControls)
{
    ExpectControls(kMainDialog.controls, kMainDialog.count, kMain, 22);
    // The same array, not an equal copy: KindsMatchStyles takes the count from kMainDialog but the
    // rows from kMainControls.
    EXPECT_EQ(kMainDialog.controls, kMainControls);
}

TEST(ControlTable, AboutBoxControls)
{
    ExpectControls(kAboutDialog.controls, kAboutDialog.count, kAbout, 4);
    EXPECT_EQ(kAboutDialog.controls, kAboutControls);
}

TEST(ControlTable, Dialogs)
{
    EXPECT_EQ(std::string(kMainDialog.caption), "录像文件转换工具");
    EXPECT_EQ(kMainDialog.width, 446);
    EXPECT_EQ(kMainDialog.height, 291);
    // WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_THICKFRAME | DS_SETFONT | DS_FIXEDSYS
    EXPECT_EQ(kMainDialog.style, 0x90CE0048u);
    EXPECT_EQ(kMainDialog.exStyle, 0x00040000u);  // WS_EX_APPWINDOW
    EXPECT_EQ(std::string(kMainDialog.font), "MS Shell Dlg");
    EXPECT_EQ(kDialogFontPoints, 9);

    EXPECT_EQ(std::string(kAboutDialog.caption), "版本信息");
    EXPECT_EQ(kAboutDialog.width, 170);
    EXPECT_EQ(kAboutDialog.height, 62);
    EXPECT_EQ(kAboutDialog.style, 0x80C800C8u);
    EXPECT_EQ(std::string(kAboutDialog.font), "MS Shell Dlg");
}

TEST(ControlTable, KindsMatchStyles)
{
    // The Qt window picks its widgets by kind, the Win32 one its classes by style: they must agree.
    for (int i = 0; i < kMainDialog.count; ++i) {
        const ControlSpec& c = kMainControls[i];
        SCOPED_TRACE("control " + std::to_string(i + 1));
        switch (c.kind) {
        case ControlKind::PushButton: EXPECT_EQ(c.style, kButton); break;
        case ControlKind::Edit: EXPECT_EQ(c.style, kEditRO); break;
        case ControlKind::Separator: EXPECT_EQ(c.style, kEtched); break;
        case ControlKind::Label:
        // Only the upper 16 bits, the general window styles, are compared; the lower 16 belong to
        // the static control itself, so a style of 0x50020080 would pass as 0x50020000.
        case ControlKind::StatusLine: EXPECT_EQ(c.style & 0xFFFF0000u, kStatic); break;
        default: ADD_FAILURE() << "unexpected kind in the main window";
        }
    }
    // The window has three separators, at y 29, 105 and 136; the constant must pick the one
    // between the single-file half and the folder half.
    EXPECT_EQ(kMainControls[kMiddleSeparator].kind, ControlKind::Separator);
    EXPECT_EQ(kMainControls[kMiddleSeparator].y, 105);
    // Rows 13 and 14 are the ids 1008 and 1009, the status lines of the single job and the folder
    // job.
    EXPECT_EQ(kMainControls[13].kind, ControlKind::StatusLine);
    EXPECT_EQ(kMainControls[14].kind, ControlKind::StatusLine);
}

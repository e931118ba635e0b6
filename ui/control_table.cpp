#include "ui/control_table.h"

using namespace control_style;

const ControlSpec kMainControls[22] = {
    {IDC_BROWSE_FILE, ControlKind::PushButton, "浏览", 336, 40, 33, 14, kPushButton, "浏览录像文件",
     "选择要转换的录像文件，填入文件转换的“选择文件”"},
    {IDC_CONVERT_FILE, ControlKind::PushButton, "转换", 372, 64, 33, 14, kPushButton, "转换录像文件",
     "文件转换：把“选择文件”中的录像转换为 MP4"},
    {-1, ControlKind::Label, "文件转换", 16, 17, 28, 8, kLabel},
    {IDC_EDIT_FILE, ControlKind::Edit, "", 61, 40, 269, 14, kEdit, "选择文件", "文件转换"},
    {-1, ControlKind::Label, "选择文件:", 25, 43, 31, 8, kLabel},
    {-1, ControlKind::Separator, "", 7, 29, 432, 1, kSeparator},
    {-1, ControlKind::Label, "批量转换", 16, 124, 28, 8, kLabel},
    {-1, ControlKind::Label, "选择路径：", 25, 153, 35, 8, kLabel},
    {-1, ControlKind::Separator, "", 7, 105, 432, 1, kSeparator},
    {-1, ControlKind::Separator, "", 7, 136, 432, 1, kSeparator},
    {IDC_EDIT_FOLDER, ControlKind::Edit, "", 61, 151, 269, 14, kEdit, "选择路径", "批量转换"},
    {IDC_BROWSE_FOLDER, ControlKind::PushButton, "浏览", 336, 151, 33, 14, kPushButton, "浏览批量转换的文件夹",
     "选择存放录像的文件夹，填入批量转换的“选择路径”"},
    {IDC_CONVERT_FOLDER, ControlKind::PushButton, "转换", 372, 175, 33, 14, kPushButton, "转换文件夹中的录像",
     "批量转换：把“选择路径”中的全部录像转换为 MP4"},
    {IDC_FILE_STATUS, ControlKind::StatusLine, "状态：", 25, 88, 380, 8, kLabel, nullptr, "文件转换状态"},
    {IDC_FOLDER_STATUS, ControlKind::StatusLine, "状态：", 25, 202, 380, 8, kLabel, nullptr, "批量转换状态"},
    {-1, ControlKind::Label, "输出路径:", 25, 66, 31, 8, kLabel},
    {IDC_EDIT_FILE_OUTPUT, ControlKind::Edit, "", 61, 64, 269, 14, kEdit, "输出路径", "文件转换"},
    {IDC_BROWSE_FILE_OUTPUT, ControlKind::PushButton, "浏览", 336, 64, 33, 14, kPushButton, "浏览文件转换的输出路径",
     "选择一个文件夹，填入文件转换的“输出路径”"},
    {-1, ControlKind::Label, "输出路径:", 25, 177, 31, 8, kLabel},
    {IDC_EDIT_FOLDER_OUTPUT, ControlKind::Edit, "", 61, 175, 269, 14, kEdit, "输出路径", "批量转换"},
    {IDC_BROWSE_FOLDER_OUTPUT, ControlKind::PushButton, "浏览", 336, 175, 33, 14, kPushButton, "浏览批量转换的输出路径",
     "选择一个文件夹，填入批量转换的“输出路径”"},
    {-1, ControlKind::Label,
     "说明:  如果未选择输出路径, 则输出到原始文件目录; 为避免路径原因导致转换失败，已禁用手动输入功能", 27, 246, 380, 8,
     kLabel},
};

const ControlSpec kAboutControls[4] = {
    {-1, ControlKind::Icon, "", 14, 14, 20, 20, kIconStatic},
    {-1, ControlKind::Label, "录像文件转换 v1.1", 42, 14, 114, 8, kLabel | kNoPrefix},
    {-1, ControlKind::Label, "本工具仅用于指定录像格式转换", 42, 26, 114, 8, kLabel},
    {1, ControlKind::DefaultPushButton, "确定", 113, 41, 50, 14, kDefaultButton},
};

const char* const kMainCaption = "录像文件转换工具";
const char* const kAboutCaption = "版本信息";

const DialogSpec kMainDialog = {
    kMainCaption, kMainWidth, kMainHeight,
    kPopup | kVisible | kCaption | kSysMenu | kMinimizeBox | kThickFrame | kSetFont | kFixedSys,
    kAppWindow, kMainControls, 22, "MS Shell Dlg",
};

const DialogSpec kAboutDialog = {
    kAboutCaption, kAboutWidth, kAboutHeight, kPopup | kCaption | kSysMenu | kModalFrame | kSetFont | kFixedSys,
    0, kAboutControls, 4, "MS Shell Dlg",
};

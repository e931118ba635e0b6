// The window's and the About box's templates as one table of controls, Qt-free, so that the Qt
// window and the Win32 one are drawn from the same ids, texts, rectangles and styles.
#pragma once

#include <cstdint>

// Control ids of the main window's template.
enum ControlId : int {
    IDC_BROWSE_FILE = 1000,
    IDC_CONVERT_FILE = 1001,
    IDC_EDIT_FILE = 1002,
    IDC_EDIT_FOLDER = 1004,
    IDC_BROWSE_FOLDER = 1005,
    IDC_CONVERT_FOLDER = 1006,
    IDC_FILE_STATUS = 1008,
    IDC_FOLDER_STATUS = 1009,
    IDC_EDIT_FILE_OUTPUT = 1010,
    IDC_BROWSE_FILE_OUTPUT = 1012,
    IDC_EDIT_FOLDER_OUTPUT = 1013,
    IDC_BROWSE_FOLDER_OUTPUT = 1014,
};

// StatusLine: a label that shortens the names in a text too long for it.
enum class ControlKind { PushButton, DefaultPushButton, Label, StatusLine, Edit, Separator, Icon };

// Win32 window styles, spelled out so the table needs no windows.h.
namespace control_style {
inline constexpr uint32_t kChild = 0x40000000;        // WS_CHILD
inline constexpr uint32_t kVisible = 0x10000000;      // WS_VISIBLE
inline constexpr uint32_t kBorder = 0x00800000;       // WS_BORDER
inline constexpr uint32_t kGroup = 0x00020000;        // WS_GROUP
inline constexpr uint32_t kTabStop = 0x00010000;      // WS_TABSTOP
inline constexpr uint32_t kDefPushButton = 0x0001;    // BS_DEFPUSHBUTTON
inline constexpr uint32_t kReadOnly = 0x0800;         // ES_READONLY
inline constexpr uint32_t kAutoHScroll = 0x0080;      // ES_AUTOHSCROLL
inline constexpr uint32_t kNoPrefix = 0x0080;         // SS_NOPREFIX
inline constexpr uint32_t kIcon = 0x0003;             // SS_ICON
inline constexpr uint32_t kEtchedFrame = 0x0012;      // SS_ETCHEDFRAME

inline constexpr uint32_t kPushButton = kChild | kVisible | kTabStop;
inline constexpr uint32_t kDefaultButton = kChild | kVisible | kGroup | kTabStop | kDefPushButton;
inline constexpr uint32_t kLabel = kChild | kVisible | kGroup;
inline constexpr uint32_t kEdit = kChild | kVisible | kBorder | kTabStop | kReadOnly | kAutoHScroll;
inline constexpr uint32_t kSeparator = kChild | kVisible | kEtchedFrame;
inline constexpr uint32_t kIconStatic = kChild | kVisible | kIcon;

// The dialogs themselves.
inline constexpr uint32_t kPopup = 0x80000000;         // WS_POPUP
inline constexpr uint32_t kCaption = 0x00C00000;       // WS_CAPTION
inline constexpr uint32_t kSysMenu = 0x00080000;       // WS_SYSMENU
inline constexpr uint32_t kThickFrame = 0x00040000;    // WS_THICKFRAME
inline constexpr uint32_t kMinimizeBox = 0x00020000;   // WS_MINIMIZEBOX
inline constexpr uint32_t kModalFrame = 0x0080;        // DS_MODALFRAME
inline constexpr uint32_t kSetFont = 0x0040;           // DS_SETFONT
inline constexpr uint32_t kFixedSys = 0x0008;          // DS_FIXEDSYS
inline constexpr uint32_t kAppWindow = 0x00040000;     // WS_EX_APPWINDOW
}  // namespace control_style

struct ControlSpec {
    int id;  // -1: no id
    ControlKind kind;
    const char* text;  // UTF-8
    int x, y, width, height;
    uint32_t style;  // the Win32 style of the control
    // What a screen reader says of it (UTF-8): its name, when its text does not say what it does
    // (null: its text, or its label's), and a description of what it is for (null: none).
    const char* name = nullptr;
    const char* description = nullptr;
};

struct DialogSpec {
    const char* caption;  // UTF-8
    int width, height;    // dialog units
    uint32_t style;
    uint32_t exStyle;
    const ControlSpec* controls;
    int count;
    const char* font;  // face, at kDialogFontPoints
};

inline constexpr int kDialogFontPoints = 9;

// Template 102, the main window, in template (and Tab) order.
extern const ControlSpec kMainControls[22];
inline constexpr int kMainWidth = 446;
inline constexpr int kMainHeight = 291;
extern const char* const kMainCaption;
extern const DialogSpec kMainDialog;

// Template 100, the About box.
extern const ControlSpec kAboutControls[4];
inline constexpr int kAboutWidth = 170;
inline constexpr int kAboutHeight = 62;
extern const char* const kAboutCaption;
extern const DialogSpec kAboutDialog;

// The index in kMainControls of the separator between the single and the folder half; a drop
// above it belongs to the single half.
inline constexpr int kMiddleSeparator = 8;

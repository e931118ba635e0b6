// Dialog templates as tables: controls with ids, kinds, texts and dialog-unit rectangles, and the
// conversion of dialog units to pixels with the dialog font's metrics.
#pragma once

#include <QFont>
#include <QRect>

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

// StatusLine: a label that shortens the names in a text too long for it (ui/status_label.h).
enum class ControlKind { PushButton, DefaultPushButton, Label, StatusLine, Edit, Separator, Icon };

struct ControlSpec {
    int id;  // -1: no id
    ControlKind kind;
    const char* text;
    int x, y, width, height;
};

// Template 102, the main window, in template (and Tab) order.
extern const ControlSpec kMainControls[22];
inline constexpr int kMainWidth = 446;
inline constexpr int kMainHeight = 291;

// Template 100, the About box.
extern const ControlSpec kAboutControls[4];
inline constexpr int kAboutWidth = 170;
inline constexpr int kAboutHeight = 62;

// The dialog font: 9 points, with a CJK face behind the system's for the Chinese texts.
QFont DialogFont();

// Horizontal units are a quarter of the font's average character width, vertical ones an eighth of
// its height, as Windows converts them.
class DialogUnits {
public:
    explicit DialogUnits(const QFont& font);
    // Rounded as Windows' MulDiv rounds.
    int X(int units) const { return (units * m_baseX + 2) / 4; }
    int Y(int units) const { return (units * m_baseY + 4) / 8; }
    QRect Rect(int x, int y, int w, int h) const { return QRect(X(x), Y(y), X(w), Y(h)); }
    int baseX() const { return m_baseX; }
    int baseY() const { return m_baseY; }

private:
    int m_baseX;
    int m_baseY;
};

// Creates the controls of a template on parent, each named by its id, and returns them in order.
class QWidget;
QList<QWidget*> CreateControls(QWidget* parent, const ControlSpec* specs, int count, const DialogUnits& units);

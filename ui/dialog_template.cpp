/*
 * Turns tables of control descriptions into the child widgets of a dialog. CreateControls goes
 * through a table in order, makes the Qt widget for each row, names it, and places it with a
 * DialogUnits that converts the table's units to pixels from the metrics of a font. That font
 * should be the one the dialog shows, such as DialogFont's, or texts and rectangles scale
 * differently. A last pass links the focusable widgets into a tab chain.
 */
#include "ui/dialog_template.h"

#include <QApplication>
#include <QFontMetrics>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "ui/status_label.h"

// Row order matters: it sets the tab order and the names of rows with id -1, so the third row
// becomes "static3". The last four numbers are x, y, width and height in dialog units. The size is
// fixed at 22, so an extra row needs it raised.
const ControlSpec kMainControls[22] = {
    {IDC_BROWSE_FILE, ControlKind::PushButton, "浏览", 336, 40, 33, 14},
    {IDC_CONVERT_FILE, ControlKind::PushButton, "转换", 372, 64, 33, 14},
    {-1, ControlKind::Label, "文件转换", 16, 17, 28, 8},
    {IDC_EDIT_FILE, ControlKind::Edit, "", 61, 40, 269, 14},
    {-1, ControlKind::Label, "选择文件:", 25, 43, 31, 8},
    {-1, ControlKind::Separator, "", 7, 29, 432, 1},
    {-1, ControlKind::Label, "批量转换", 16, 124, 28, 8},
    {-1, ControlKind::Label, "选择路径：", 25, 153, 35, 8},
    {-1, ControlKind::Separator, "", 7, 105, 432, 1},
    {-1, ControlKind::Separator, "", 7, 136, 432, 1},
    {IDC_EDIT_FOLDER, ControlKind::Edit, "", 61, 151, 269, 14},
    {IDC_BROWSE_FOLDER, ControlKind::PushButton, "浏览", 336, 151, 33, 14},
    {IDC_CONVERT_FOLDER, ControlKind::PushButton, "转换", 372, 175, 33, 14},
    {IDC_FILE_STATUS, ControlKind::StatusLine, "状态：", 25, 88, 380, 8},
    {IDC_FOLDER_STATUS, ControlKind::StatusLine, "状态：", 25, 202, 380, 8},
    {-1, ControlKind::Label, "输出路径:", 25, 66, 31, 8},
    {IDC_EDIT_FILE_OUTPUT, ControlKind::Edit, "", 61, 64, 269, 14},
    {IDC_BROWSE_FILE_OUTPUT, ControlKind::PushButton, "浏览", 336, 64, 33, 14},
    {-1, ControlKind::Label, "输出路径:", 25, 177, 31, 8},
    {IDC_EDIT_FOLDER_OUTPUT, ControlKind::Edit, "", 61, 175, 269, 14},
    {IDC_BROWSE_FOLDER_OUTPUT, ControlKind::PushButton, "浏览", 336, 175, 33, 14},
    {-1, ControlKind::Label,
     "说明:  如果未选择输出路径, 则输出到原始文件目录; 为避免路径原因导致转换失败，已禁用手动输入功能", 27, 246, 380, 8},
};

// The icon row becomes an empty label named "static1"; CreateControls gives it no picture.
const ControlSpec kAboutControls[4] = {
    {-1, ControlKind::Icon, "", 14, 14, 20, 20},
    {-1, ControlKind::Label, "录像文件转换 v1.1", 42, 14, 114, 8},
    {-1, ControlKind::Label, "本工具仅用于指定录像格式转换", 42, 26, 114, 8},
    {1, ControlKind::DefaultPushButton, "确定", 113, 41, 50, 14},
};

QFont DialogFont()
{
    QFont font = QApplication::font();
    QStringList families = font.families();
    // The list can be empty when the font has only a single family name. Adding that name first
    // keeps it preferred, with the Chinese families as fallbacks for characters it lacks.
    if (families.isEmpty()) families << font.family();
    families << QStringLiteral("Noto Sans CJK SC") << QStringLiteral("Noto Sans SC") << QStringLiteral("WenQuanYi Micro Hei");
    font.setFamilies(families);
    font.setPointSize(9);
    return font;
}

DialogUnits::DialogUnits(const QFont& font)
{
    const QFontMetrics fm(font);
    const int alphabet = fm.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    // The average letter width, rounded: dividing 52 letters' width by 26 gives twice the average,
    // and adding 1 before halving rounds up. A width of 312 gives 12 and then 6; 338 gives 13 and
    // then 7.
    m_baseX = (alphabet / 26 + 1) / 2;
    m_baseY = fm.height();
}

QList<QWidget*> CreateControls(QWidget* parent, const ControlSpec* specs, int count, const DialogUnits& units)
{
    // The parent owns the widgets; the list only refers to them, in the order of specs.
    QList<QWidget*> widgets;
    for (int i = 0; i < count; ++i) {
        const ControlSpec& c = specs[i];
        const QString text = QString::fromUtf8(c.text);
        QWidget* w = nullptr;
        switch (c.kind) {
        case ControlKind::PushButton:
        case ControlKind::DefaultPushButton: {
            auto* b = new QPushButton(text, parent);
            // Push buttons in a QDialog are auto-default unless told otherwise, which would let
            // Enter press one that isn't marked as default.
            b->setAutoDefault(c.kind == ControlKind::DefaultPushButton);
            b->setDefault(c.kind == ControlKind::DefaultPushButton);
            b->setFocusPolicy(Qt::StrongFocus);
            w = b;
            break;
        }
        case ControlKind::Label:
        case ControlKind::StatusLine:
        case ControlKind::Icon: {
            auto* l = c.kind == ControlKind::StatusLine ? new StatusLabel(text, parent) : new QLabel(text, parent);
            // Plain text stops QLabel from interpreting a text that looks like markup.
            l->setTextFormat(Qt::PlainText);
            l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            w = l;
            break;
        }
        case ControlKind::Edit: {
            auto* e = new QLineEdit(text, parent);
            // Typing is blocked, but setText still works and the text can be selected and copied.
            e->setReadOnly(true);
            e->setFrame(true);
            e->setFocusPolicy(Qt::StrongFocus);
            w = e;
            break;
        }
        case ControlKind::Separator: {
            auto* f = new QFrame(parent);
            f->setFrameShape(QFrame::HLine);
            f->setFrameShadow(QFrame::Sunken);
            w = f;
            break;
        }
        }
        // The names are what findChild looks up. Those of rows without an id depend on position,
        // so inserting a row renames the ones after it.
        w->setObjectName(c.id != -1 ? QString::number(c.id) : QStringLiteral("static%1").arg(i + 1));
        // At least the etched line's two pixels, whatever the font.
        QRect r = units.Rect(c.x, c.y, c.width, c.height);
        // A height of one dialog unit can come to less than two pixels with a small font.
        if (c.kind == ControlKind::Separator && r.height() < 2) r.setHeight(2);
        w->setGeometry(r);
        widgets << w;
    }
    // Each focusable widget is linked to the next focusable one, skipping those between: in
    // kMainControls the second row's button links to the fourth row's edit field, past the label.
    for (int i = 0; i + 1 < widgets.size(); ++i) {
        // Qt's tab chain follows creation order already; stating it keeps it if a control is added.
        if (widgets[i]->focusPolicy() != Qt::NoFocus)
            for (int k = i + 1; k < widgets.size(); ++k)
                if (widgets[k]->focusPolicy() != Qt::NoFocus) {
                    QWidget::setTabOrder(widgets[i], widgets[k]);
                    break;
                }
    }
    return widgets;
}

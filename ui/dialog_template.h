// The Qt rendering of the control tables (ui/control_table.h): the dialog font, the conversion of
// dialog units to pixels with its metrics, and the controls as widgets.
#pragma once

#include <QFont>
#include <QRect>

#include "ui/control_table.h"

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

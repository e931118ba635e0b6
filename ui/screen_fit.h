// Windows placed and sized within the screen's available area, so that no title bar lies off the
// screen and no window is larger than it, on small screens and at high scale factors alike.
#pragma once

#include <QMargins>
#include <QRect>
#include <QSize>

class QWidget;

// The largest size up to wanted whose frame fits into available.
QSize FittedSize(const QSize& wanted, const QRect& available, const QMargins& frame);
// Where a window of that size goes: centred on centre, its frame inside available where it fits,
// its top-left (and with it the title bar) inside available in any case. The frame's top-left.
QPoint FittedPosition(const QSize& size, const QPoint& centre, const QRect& available, const QMargins& frame);

// The frame the window system puts around window: its own where known, else a title bar's and a
// border's worth, as window managers draw them.
QMargins FrameOf(const QWidget* window);

// The available area of the screen window goes to: its parent's, or the primary one.
QRect AvailableArea(const QWidget* window);

// Resizes window to wanted, or to what fits its screen, and places it over its parent (or in the
// middle of the screen) within the screen. Call before the window is shown.
void FitToScreen(QWidget* window, const QSize& wanted);

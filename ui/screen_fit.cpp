#include "ui/screen_fit.h"

#include <QFontMetrics>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <algorithm>

QSize FittedSize(const QSize& wanted, const QRect& available, const QMargins& frame)
{
    const QSize room = available.size().shrunkBy(frame);
    return wanted.boundedTo(room).expandedTo(QSize(1, 1));
}

QPoint FittedPosition(const QSize& size, const QPoint& centre, const QRect& available, const QMargins& frame)
{
    const QSize outer = size.grownBy(frame);
    QPoint at(centre.x() - outer.width() / 2, centre.y() - outer.height() / 2);
    // Right and bottom first, so that a window larger than the screen keeps its top-left on it.
    at.setX(std::max(std::min(at.x(), available.right() + 1 - outer.width()), available.left()));
    at.setY(std::max(std::min(at.y(), available.bottom() + 1 - outer.height()), available.top()));
    return at;
}

QMargins FrameOf(const QWidget* window)
{
    if (const QWindow* handle = window->windowHandle()) {
        const QMargins known = handle->frameMargins();
        if (!known.isNull()) return known;
    }
    // Before a window manager has framed the window its frame is unknown: a title bar of one and a
    // half lines of its font and a few pixels of border are what they draw.
    const int title = std::max(24, QFontMetrics(window->font()).height() * 3 / 2 + 8);
    return QMargins(4, title, 4, 4);
}

namespace {

const QWidget* ShownParent(const QWidget* window)
{
    const QWidget* parent = window->parentWidget() ? window->parentWidget()->window() : nullptr;
    return parent && parent->isVisible() ? parent : nullptr;
}

}  // namespace

QRect AvailableArea(const QWidget* window)
{
    const QWidget* parent = ShownParent(window);
    const QScreen* screen = parent ? parent->screen() : window->screen();
    return screen ? screen->availableGeometry() : QRect();
}

void FitToScreen(QWidget* window, const QSize& wanted)
{
    const QWidget* parent = ShownParent(window);
    const QRect available = AvailableArea(window);
    if (available.isEmpty()) {
        window->resize(wanted);
        return;
    }
    const QMargins frame = FrameOf(window);
    const QSize size = FittedSize(wanted, available, frame).expandedTo(window->minimumSize()).boundedTo(window->maximumSize());
    window->resize(size);
    const QPoint centre = parent ? parent->frameGeometry().center() : available.center();
    window->move(FittedPosition(size, centre, available, frame));
}

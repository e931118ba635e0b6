#include "ui/status_label.h"

#include <QFontMetrics>
#include <QPainter>
#include <QStyle>
#include <algorithm>

namespace {

struct Part {
    QString text;
    bool name;  // inside brackets, may be shortened
};

// The brackets stay with the fixed parts: "[a] -> [b] x" gives "[", "a", "] -> [", "b", "] x". A
// "[" without a later "]" ends the search, and the rest becomes one fixed part.
QList<Part> SplitNames(const QString& text)
{
    QList<Part> parts;
    qsizetype from = 0;
    while (from < text.size()) {
        const qsizetype open = text.indexOf(u'[', from);
        const qsizetype close = open < 0 ? -1 : text.indexOf(u']', open + 1);
        if (close < 0) break;
        parts.append({text.mid(from, open + 1 - from), false});
        parts.append({text.mid(open + 1, close - open - 1), true});
        from = close;
    }
    parts.append({text.mid(from), false});
    return parts;
}

// The room of each name within budget: a name narrower than its share keeps its width; the others
// share what is left.
QList<int> ShareRoom(const QList<int>& nameWidths, int budget)
{
    QList<int> order(nameWidths.size());
    for (int i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](int a, int b) { return nameWidths[a] < nameWidths[b]; });
    QList<int> room(nameWidths.size());
    int left = budget;
    for (int k = 0; k < order.size(); ++k) {
        const int share = left / int(order.size() - k);
        room[order[k]] = std::min(nameWidths[order[k]], share);
        left -= room[order[k]];
    }
    return room;
}

// The text with each name shortened to its room.
QString JoinParts(const QList<Part>& parts, const QList<int>& nameWidths, const QList<int>& room, const QFontMetrics& fm)
{
    QString result;
    int n = 0;
    for (const Part& p : parts) {
        if (!p.name) {
            result += p.text;
            continue;
        }
        // elidedText shortens a name even at exactly its own width.
        result += room[n] >= nameWidths[n] ? p.text : fm.elidedText(p.text, Qt::ElideMiddle, room[n]);
        ++n;
    }
    return result;
}

}  // namespace

QString ElideStatusText(const QString& text, const QFontMetrics& fm, int width)
{
    if (fm.horizontalAdvance(text) <= width) return text;
    const QList<Part> parts = SplitNames(text);
    int fixed = 0;
    QList<int> nameWidths;
    for (const Part& p : parts) {
        if (p.name)
            nameWidths.append(fm.horizontalAdvance(p.text));
        else
            fixed += fm.horizontalAdvance(p.text);
    }
    if (nameWidths.isEmpty()) return fm.elidedText(text, Qt::ElideMiddle, width);
    // Measured piece by piece the widths may differ from the whole by a pixel or two: shrink until it fits.
    for (int budget = width - fixed; budget > 0; budget -= qMax(1, fm.averageCharWidth())) {
        const QString result = JoinParts(parts, nameWidths, ShareRoom(nameWidths, budget), fm);
        if (fm.horizontalAdvance(result) <= width) return result;
    }
    return fm.elidedText(text, Qt::ElideMiddle, width);
}

void StatusLabel::SetStatus(const QString& text, const QString& full)
{
    m_full = full.isEmpty() ? text : full;
    setText(text);
    UpdateToolTip();
}

QString StatusLabel::DisplayedText() const { return ElideStatusText(text(), fontMetrics(), contentsRect().width()); }

void StatusLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // QLabel's own painting is not called, so this text is all that is drawn. It uses the same
    // contentsRect that DisplayedText measured against.
    style()->drawItemText(&painter, contentsRect(), QStyle::visualAlignment(layoutDirection(), alignment()), palette(),
                          isEnabled(), DisplayedText(), foregroundRole());
}

void StatusLabel::resizeEvent(QResizeEvent* event)
{
    // A new width can cut a text that fitted or the reverse, so the tooltip is decided again.
    QLabel::resizeEvent(event);
    UpdateToolTip();
}

void StatusLabel::UpdateToolTip()
{
    // m_full is empty until SetStatus has stored a text; text() stands in for it. When full
    // differs from text(), the tooltip appears even if nothing was cut here.
    const QString full = m_full.isEmpty() ? text() : m_full;
    setToolTip(DisplayedText() == full ? QString() : full);
}

// A status line that shows a text too long for it with the names in its brackets shortened in
// their middle, so that the start and the verdict at the end stay visible.
#pragma once

#include <QLabel>

class QFontMetrics;

// text as it fits into width pixels: unchanged when it fits, otherwise each "[...]" part elided in
// its middle, the parts outside the brackets kept whole.
QString ElideStatusText(const QString& text, const QFontMetrics& fm, int width);

class StatusLabel : public QLabel {
    Q_OBJECT

public:
    using QLabel::QLabel;
    // Sets the text (text()) and shows what fits. The tooltip shows full, or text when full is
    // empty, whenever what is drawn differs from it.
    void SetStatus(const QString& text, const QString& full = QString());
    // The text as drawn.
    QString DisplayedText() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void UpdateToolTip();

    QString m_full;
};

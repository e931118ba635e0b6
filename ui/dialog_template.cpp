#include "ui/dialog_template.h"

#include <QApplication>
#include <QFontMetrics>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "ui/status_label.h"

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
    QList<QWidget*> widgets;
    for (int i = 0; i < count; ++i) {
        const ControlSpec& c = specs[i];
        const QString text = QString::fromUtf8(c.text);
        QWidget* w = nullptr;
        switch (c.kind) {
        case ControlKind::PushButton:
        case ControlKind::DefaultPushButton: {
            auto* b = new QPushButton(text, parent);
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
            l->setTextFormat(Qt::PlainText);
            l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            w = l;
            break;
        }
        case ControlKind::Edit: {
            auto* e = new QLineEdit(text, parent);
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
        w->setObjectName(c.id != -1 ? QString::number(c.id) : QStringLiteral("static%1").arg(i + 1));
        if (c.name != nullptr) w->setAccessibleName(QString::fromUtf8(c.name));
        if (c.description != nullptr) w->setAccessibleDescription(QString::fromUtf8(c.description));
        // At least the etched line's two pixels, whatever the font.
        QRect r = units.Rect(c.x, c.y, c.width, c.height);
        if (c.kind == ControlKind::Separator && r.height() < 2) r.setHeight(2);
        w->setGeometry(r);
        widgets << w;
    }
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

/*
 * Builds the About box from a control table as a fixed-size modal dialog, and registers with the
 * main window a callback that makes a new box for each opening.
 */
#include "app/aboutdlg.h"

#include <QIcon>
#include <QLabel>
#include <QPushButton>

#include "ui/dialog_template.h"
#include "ui/kestreldlg.h"
#include "ui/screen_fit.h"

CAboutDlg::CAboutDlg(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint)
{
    setWindowTitle(QString::fromUtf8(kAboutCaption));
    setFont(DialogFont());
    // Needs the font set above, since the size and the controls are scaled from it.
    const DialogUnits units(font());
    setFixedSize(units.X(kAboutWidth), units.Y(kAboutHeight));
    FitToScreen(this, size());
    const QList<QWidget*> controls = CreateControls(this, kAboutControls, 4, units);
    // The unchecked casts rely on the table's order: entry 0 a label, entry 3 the OK button.
    auto* icon = static_cast<QLabel*>(controls[0]);
    icon->setPixmap(QIcon(QStringLiteral(":/icons/kestrel.ico")).pixmap(icon->size()));
    icon->setObjectName(QStringLiteral("icon128"));
    auto* ok = static_cast<QPushButton*>(controls[3]);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    ok->setFocus();
}

void AttachAboutBox(CkestrelDlg& dlg)
{
    dlg.SetAboutBox([](QWidget* parent) {
        CAboutDlg about(parent);
        about.exec();
    });
}

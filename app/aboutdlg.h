// The About box: the program's title, version and purpose.
#pragma once

#include <QDialog>

class CkestrelDlg;

class CAboutDlg : public QDialog {
    Q_OBJECT

public:
    explicit CAboutDlg(QWidget* parent = nullptr);
};

// The window's About entry opens this box over it.
void AttachAboutBox(CkestrelDlg& dlg);

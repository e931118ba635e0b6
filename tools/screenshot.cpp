// Takes a picture of the main window after it has converted a recording, for the README.
//   QT_QPA_PLATFORM=offscreen kestrel-screenshot RECORDING OUTDIR OUT.png [ABOUT.png]
#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <cstdio>

#include "app/aboutdlg.h"
#include "ui/kestreldlg.h"

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: kestrel-screenshot RECORDING OUTDIR OUT.png [ABOUT.png]\n");
        return 2;
    }
    CkestrelDlg dlg;
    dlg.show();
    dlg.findChild<QLineEdit*>(QStringLiteral("1002"))->setText(QString::fromLocal8Bit(argv[1]));
    dlg.findChild<QLineEdit*>(QStringLiteral("1010"))->setText(QString::fromLocal8Bit(argv[2]));
    dlg.findChild<QPushButton*>(QStringLiteral("1001"))->click();
    QElapsedTimer timer;
    timer.start();
    while (!dlg.Jobs().Idle() && timer.elapsed() < 60000) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
    if (!dlg.grab().save(QString::fromLocal8Bit(argv[3]), "PNG")) return 1;
    if (argc == 5) {
        CAboutDlg about(&dlg);
        about.show();
        QCoreApplication::processEvents();
        if (!about.grab().save(QString::fromLocal8Bit(argv[4]), "PNG")) return 1;
    }
    return 0;
}

// Takes pictures for the README: the main window after it has converted a recording and, on request,
// the About box, the file dialog (opened on the recording's folder) and a message box, all with
// Qt's Chinese translations as the application loads them.
//   QT_QPA_PLATFORM=offscreen kestrel-screenshot RECORDING OUTDIR WINDOW.png
//       [--about PNG] [--file-dialog PNG] [--message PNG]
#include <QApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "app/aboutdlg.h"
#include "ui/browse_dialogs.h"
#include "ui/job_host.h"
#include "ui/kestreldlg.h"
#include "ui/translations.h"

namespace {

// Lets pending events run, such as layout and repaint. Later rounds pick up events that earlier
// ones posted. The 20 ms is a limit per round, not a delay.
void Settle(int rounds = 10)
{
    for (int i = 0; i < rounds; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Shows the widget and lets it settle before grabbing it, so that the picture has the final
// layout. Returns false when the PNG cannot be written.
bool Save(QWidget& w, const std::string& path)
{
    w.show();
    Settle();
    return w.grab().save(QString::fromLocal8Bit(path.c_str()), "PNG");
}

int Usage()
{
    std::fprintf(stderr,
                 "usage: kestrel-screenshot RECORDING OUTDIR WINDOW.png [--about PNG] [--file-dialog PNG] [--message PNG]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // Comes after the QApplication, which removes Qt's own arguments from argc. The rest must be
    // three arguments plus pairs: 4, 6 or 8 pass, 5 does not.
    if (argc < 4 || (argc - 4) % 2 != 0) return Usage();
    std::map<std::string, std::string> extra;
    for (int i = 4; i < argc; i += 2) {
        const std::string option = argv[i];
        if (option != "--about" && option != "--file-dialog" && option != "--message") return Usage();
        extra[option] = argv[i + 1];
    }
    // Missing translations only give a warning; the pictures are still taken.
    if (!InstallQtTranslations(app)) std::fprintf(stderr, "kestrel-screenshot: Qt's Chinese translations not found\n");

    const QString recording = QString::fromLocal8Bit(argv[1]);
    CkestrelDlg dlg;
    dlg.show();
    // The widgets are found by object name. Both fields must be filled in before the click.
    dlg.findChild<QLineEdit*>(QStringLiteral("1002"))->setText(recording);
    dlg.findChild<QLineEdit*>(QStringLiteral("1010"))->setText(QString::fromLocal8Bit(argv[2]));
    dlg.findChild<QPushButton*>(QStringLiteral("1001"))->click();
    // The wait below processes events so that the window keeps updating. It gives up after 60
    // seconds, and the picture then shows the window as it stands.
    QElapsedTimer timer;
    timer.start();
    while (!dlg.Jobs().Idle() && timer.elapsed() < 60000) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    if (!Save(dlg, argv[3])) return 1;

    if (extra.count("--about")) {
        CAboutDlg about(&dlg);
        if (!Save(about, extra["--about"])) return 1;
    }
    if (extra.count("--file-dialog")) {
        std::unique_ptr<QFileDialog> files = CreateRecordingDialog(&dlg);
        const QString folder = QFileInfo(recording).absolutePath();
        files->setDirectory(folder);
        files->show();
        // The listing arrives from a worker thread.
        bool loaded = false;
        // Only the signal for the recording's own folder ends the wait. If it does not come, the
        // picture is taken after 10 seconds.
        if (auto* model = files->findChild<QFileSystemModel*>())
            QObject::connect(model, &QFileSystemModel::directoryLoaded, [&](const QString& path) { loaded |= path == folder; });
        timer.restart();
        while (!loaded && timer.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        if (!Save(*files, extra["--file-dialog"])) return 1;
    }
    if (extra.count("--message")) {
        // The box is shown by Save and not with exec(), which would wait for someone to close it.
        std::unique_ptr<QMessageBox> box = CreateMessageBox(&dlg, QString::fromUtf8(kestrel::MSG_NO_FILE),
                                                            QString::fromUtf8(kestrel::JOB_CAPTION));
        if (!Save(*box, extra["--message"])) return 1;
    }
    return 0;
}

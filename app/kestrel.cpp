#include "app/kestrel.h"

#include <QApplication>
#include <QIcon>
#include <QSocketNotifier>
#include <cstdio>
#include <cstdlib>
#include <csignal>
#include <new>

#include "app/aboutdlg.h"
#include "app/close_signals.h"
#include "app/start_args.h"
#include "convert/allocator.h"
#include "kestrel_version.h"
#include "ui/kestreldlg.h"
#include "ui/translations.h"

namespace {

bool Set(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

// Without a display Qt ends the program with an abort and a core dump; a chosen platform plugin
// (offscreen, vnc) needs none.
bool HasDisplay() { return Set("QT_QPA_PLATFORM") || Set("DISPLAY") || Set("WAYLAND_DISPLAY"); }

}  // namespace

int CkestrelApp::InitInstance(int argc, char** argv)
{
    // Answered before QApplication exists, so they need no display.
    switch (StartActionOf(argc, argv)) {
    case StartAction::Help:
        std::fputs(kKestrelUsage, stdout);
        return 0;
    case StartAction::Version:
        std::puts("kestrel " KESTREL_VERSION);
        return 0;
    case StartAction::Window:
        break;
    }
    if (!HasDisplay()) {
        std::fputs("kestrel: 没有可以打开窗口的显示 (DISPLAY 和 WAYLAND_DISPLAY 均未设置); "
                   "没有显示时可用 kestrel-convert 转换录像\n",
                   stderr);
        return 1;
    }
    QApplication app(argc, argv);
    InstallQtTranslations(app);
    QApplication::setOrganizationName(QStringLiteral("应用程序向导生成的本地应用程序"));
    QApplication::setApplicationName(QStringLiteral("kestrel"));
    QApplication::setApplicationVersion(QStringLiteral(KESTREL_VERSION));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/kestrel.ico")));
    try {
        CkestrelDlg dlg;
        AttachAboutBox(dlg);
        // What a second signal, which ends at once, names as left behind.
        dlg.SetRunningWatch([](const std::string& input, const std::string& output, size_t later) {
            kestrel::SetUnfinishedText(input.empty() ? std::string() : kestrel::UnfinishedConversionText(input, output, later));
        });
        ApplyStartPaths(dlg, QApplication::arguments().mid(1));
        // A signal that came during the start is still counted in the eventfd and is served at once.
        std::unique_ptr<QSocketNotifier> closeSignals;
        if (kestrel::CloseSignalFd() >= 0) {
            closeSignals = std::make_unique<QSocketNotifier>(kestrel::CloseSignalFd(), QSocketNotifier::Read);
            QObject::connect(closeSignals.get(), &QSocketNotifier::activated, &dlg, [&] {
                kestrel::TakeCloseSignal();
                closeSignals->setEnabled(false);
                dlg.CloseForSignal();
            });
        }
        dlg.exec();
    } catch (const std::bad_alloc&) {
        qCWarning(lcTrace, "警告: 对话框创建失败，应用程序将意外终止。\n");
        qCWarning(lcTrace, "警告: 如果您在对话框上使用 MFC 控件，则无法 #define _AFX_NO_MFC_CONTROLS_IN_DIALOGS。\n");
    }
    // As a shell reports a process that a signal ended.
    const int sig = kestrel::TakeCloseSignal();
    return sig != 0 ? 128 + sig : 0;
}

int main(int argc, char** argv)
{
    // A file size limit makes the write fail, and the conversion with it, instead of killing the
    // window with an MP4 half written.
    std::signal(SIGXFSZ, SIG_IGN);
    // Logout, shutdown and Ctrl-C close the window as its close button does.
    kestrel::InstallCloseSignals();
    kestrel::KeepLargeBlocksMapped();
    CkestrelApp theApp;
    return theApp.InitInstance(argc, argv);
}

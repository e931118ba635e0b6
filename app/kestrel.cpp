#include "app/kestrel.h"

#include <QApplication>
#include <QIcon>
#include <new>

#include "ui/kestreldlg.h"
#include "ui/translations.h"

int CkestrelApp::InitInstance(int argc, char** argv)
{
    QApplication app(argc, argv);
    InstallQtTranslations(app);
    QApplication::setOrganizationName(QStringLiteral("应用程序向导生成的本地应用程序"));
    QApplication::setApplicationName(QStringLiteral("kestrel"));
    QApplication::setApplicationVersion(QStringLiteral("1.0.0.1"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/kestrel.ico")));
    try {
        CkestrelDlg dlg;
        dlg.exec();
    } catch (const std::bad_alloc&) {
        qCWarning(lcTrace, "警告: 对话框创建失败，应用程序将意外终止。\n");
        qCWarning(lcTrace, "警告: 如果您在对话框上使用 MFC 控件，则无法 #define _AFX_NO_MFC_CONTROLS_IN_DIALOGS。\n");
    }
    return 0;
}

int main(int argc, char** argv)
{
    CkestrelApp theApp;
    return theApp.InitInstance(argc, argv);
}

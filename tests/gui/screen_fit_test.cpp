// The window and its dialogs on small and scaled screens (offscreen screens of 1024 x 600, of
// 1600 x 1000 at scale 2 and of 1920 x 1080; tests/CMakeLists.txt runs this once on each): each
// window's frame lies within the screen's available area, title bar included, and every control of
// the main window can be scrolled into full view. Where the dialog's own size fits, it is kept.
#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QtTest>

#include "app/aboutdlg.h"
#include "ui/browse_dialogs.h"
#include "ui/dialog_template.h"
#include "ui/folder_dialog.h"
#include "ui/kestreldlg.h"
#include "ui/screen_fit.h"

namespace {

// Template 102 as its table has it: 446 x 291 dialog units, and its controls' rectangles by id (or by
// their place in the template for those without one).
constexpr int kOwnWidth = 446;
constexpr int kOwnHeight = 291;
const struct {
    const char* object;
    int x, y, width, height;
} kSpecified[] = {
    {"1000", 336, 40, 33, 14},  {"1001", 372, 64, 33, 14},    {"static3", 16, 17, 28, 8},  {"1002", 61, 40, 269, 14},
    {"static5", 25, 43, 31, 8}, {"static7", 16, 124, 28, 8},  {"static8", 25, 153, 35, 8}, {"1004", 61, 151, 269, 14},
    {"1005", 336, 151, 33, 14}, {"1006", 372, 175, 33, 14},   {"1008", 25, 88, 380, 8},    {"1009", 25, 202, 380, 8},
    {"static16", 25, 66, 31, 8}, {"1010", 61, 64, 269, 14},   {"1012", 336, 64, 33, 14},   {"static19", 25, 177, 31, 8},
    {"1013", 61, 175, 269, 14}, {"1014", 336, 175, 33, 14},   {"static22", 27, 246, 380, 8},
};

class NoDialogs final : public BrowseDialogs {
public:
    std::optional<QString> ChooseRecording(QWidget*) override { return std::nullopt; }
    std::optional<QString> ChooseFolder(QWidget*, const QString&) override { return std::nullopt; }
    void Message(QWidget*, const QString&, const QString&) override {}
};

QString Describe(const QRect& r) { return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height()); }

// The frame of a shown window lies within the available area of its screen.
void CheckOnScreen(QWidget* window)
{
    QVERIFY(QTest::qWaitForWindowExposed(window));
    const QRect available = window->screen()->availableGeometry();
    const QRect frame = window->frameGeometry();
    QVERIFY2(frame.top() >= available.top() && frame.left() >= available.left(),
             qPrintable(QStringLiteral("%1: title bar off %2").arg(Describe(frame), Describe(available))));
    QVERIFY2(available.contains(frame), qPrintable(QStringLiteral("%1 outside %2").arg(Describe(frame), Describe(available))));
}

}  // namespace

class ScreenFitTest : public QObject {
    Q_OBJECT

private slots:
    void mainWindowFitsAndEveryControlCanBeSeen();
    void dialogsFitTheScreen();
    void fittingKeepsTheTitleBarOnScreen_data();
    void fittingKeepsTheTitleBarOnScreen();
};

void ScreenFitTest::mainWindowFitsAndEveryControlCanBeSeen()
{
    NoDialogs dialogs;
    CkestrelDlg dlg(nullptr, &dialogs);
    dlg.show();
    CheckOnScreen(&dlg);
    const DialogUnits units(dlg.font());
    const QSize own(units.X(kOwnWidth), units.Y(kOwnHeight));
    const QRect available = dlg.screen()->availableGeometry();
    const QMargins frame = dlg.windowHandle()->frameMargins();
    qInfo("screen %s, window %s, own size %dx%d", qPrintable(Describe(available)), qPrintable(Describe(dlg.frameGeometry())),
          own.width(), own.height());
    // With room for a window manager's title bar the dialog's own size is kept.
    if (available.height() >= own.height() + 64 && available.width() >= own.width() + 16)
        QCOMPARE(dlg.size(), own);
    else
        QVERIFY(dlg.width() < own.width() + frame.left() + frame.right() || dlg.height() < own.height());

    // Every control stays where the template puts it, and scrolls into full view.
    auto* scroll = dlg.findChild<QScrollArea*>();
    QVERIFY(scroll);
    for (const auto& c : kSpecified) {
        QWidget* w = dlg.findChild<QWidget*>(QString::fromLatin1(c.object));
        QVERIFY2(w, c.object);
        QCOMPARE(w->geometry(), units.Rect(c.x, c.y, c.width, c.height));
        scroll->ensureWidgetVisible(w, 0, 0);
        const QRect shown(w->mapTo(scroll->viewport(), QPoint(0, 0)), w->size());
        QVERIFY2(scroll->viewport()->rect().contains(shown),
                 qPrintable(QStringLiteral("%1 at %2 in %3").arg(QLatin1String(c.object), Describe(shown), Describe(scroll->viewport()->rect()))));
    }
    // Scroll bars only where the page is larger than the window; up and down only, where the
    // screen is wide enough for the page and a scroll bar.
    QCOMPARE(scroll->verticalScrollBar()->maximum() > 0, dlg.height() < own.height());
    const int bar = scroll->verticalScrollBar()->sizeHint().width();
    if (available.width() >= own.width() + bar + 64) QCOMPARE(scroll->horizontalScrollBar()->maximum(), 0);
}

void ScreenFitTest::dialogsFitTheScreen()
{
    NoDialogs dialogs;
    CkestrelDlg dlg(nullptr, &dialogs);
    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));

    FolderDialog chooser(&dlg, QStringLiteral("请选择目录："));
    chooser.show();
    CheckOnScreen(&chooser);
    // 确定 and 取消 whole inside the chooser.
    for (auto* b : chooser.findChildren<QPushButton*>())
        QVERIFY2(chooser.rect().contains(QRect(b->mapTo(&chooser, QPoint(0, 0)), b->size())), qPrintable(b->text()));
    chooser.close();

    CAboutDlg about(&dlg);
    about.show();
    CheckOnScreen(&about);
    about.close();

    std::unique_ptr<QMessageBox> message = CreateMessageBox(&dlg, QStringLiteral("请选择需要转换的文件"), QStringLiteral("录像转换工具"));
    message->show();
    CheckOnScreen(message.get());
    message->close();

    QStringList lines;
    for (int i = 0; i < 500; ++i) lines << QStringLiteral("cam%1.h264: 无法转换: 不是可识别的录像").arg(i, 3, 10, QChar(u'0'));
    std::unique_ptr<QDialog> report =
        CreateReportBox(&dlg, QStringLiteral("500 个录像中 500 个未能完整转换:"), lines.join(u'\n'), QStringLiteral("录像转换工具"));
    report->show();
    CheckOnScreen(report.get());
    auto* ok = report->findChild<QPushButton*>();
    QVERIFY(ok && report->rect().contains(QRect(ok->mapTo(report.get(), QPoint(0, 0)), ok->size())));
    report->close();

    std::unique_ptr<QFileDialog> files = CreateRecordingDialog(&dlg);
    files->show();
    CheckOnScreen(files.get());
    files->close();
}

void ScreenFitTest::fittingKeepsTheTitleBarOnScreen_data()
{
    QTest::addColumn<QSize>("wanted");
    QTest::addColumn<QPoint>("centre");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QPoint>("at");
    // A screen of 1024 x 600 with a panel of 24 at its top; frames of 4 with a title bar of 30.
    QTest::newRow("fits, in the middle") << QSize(600, 400) << QPoint(512, 312) << QSize(600, 400) << QPoint(208, 95);
    QTest::newRow("too tall: shrinks to the area") << QSize(780, 643) << QPoint(512, 312) << QSize(780, 542) << QPoint(118, 24);
    QTest::newRow("over a parent near the bottom") << QSize(300, 200) << QPoint(900, 580) << QSize(300, 200) << QPoint(716, 366);
    QTest::newRow("over a parent near the top left") << QSize(300, 200) << QPoint(10, 30) << QSize(300, 200) << QPoint(0, 24);
}

void ScreenFitTest::fittingKeepsTheTitleBarOnScreen()
{
    QFETCH(QSize, wanted);
    QFETCH(QPoint, centre);
    QFETCH(QSize, size);
    QFETCH(QPoint, at);
    const QRect available(0, 24, 1024, 576);
    const QMargins frame(4, 30, 4, 4);
    QCOMPARE(FittedSize(wanted, available, frame), size);
    QCOMPARE(FittedPosition(size, centre, available, frame), at);
}

QTEST_MAIN(ScreenFitTest)
#include "screen_fit_test.moc"

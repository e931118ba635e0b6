// The window as a Chinese desktop shows it, on the offscreen platform: Qt's own texts in Chinese,
// the file dialog's filters, the folder chooser, the window's kind, the context menus, long status
// lines and the folder progress bar.
#include <QAccessible>
#include <QApplication>
#include <QHeaderView>
#include <QComboBox>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QListWidget>
#include <QSignalSpy>
#include <QStorageInfo>
#include <QSizeGrip>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>
#include <QWindow>
#include <QtTest>
#include <filesystem>
#include <fstream>
#include <map>
#include <sys/mount.h>
#include <unistd.h>

#include "convert/naming.h"
#include "tests/support/process.h"
#include "ui/browse_dialogs.h"
#include "ui/dialog_template.h"
#include "ui/folder_dialog.h"
#include "ui/job_host.h"
#include "ui/kestreldlg.h"
#include "ui/status_label.h"
#include "ui/translations.h"

using namespace kestrel::test;

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

void Touch(const std::string& path) { std::ofstream(path) << "x"; }

// Answers nothing: these tests never press a Browse button.
class NoDialogs final : public BrowseDialogs {
public:
    std::optional<QString> ChooseRecording(QWidget*) override { return std::nullopt; }
    std::optional<QString> ChooseFolder(QWidget*, const QString&) override { return std::nullopt; }
    void Message(QWidget*, const QString&, const QString&) override {}
};

QAbstractItemView* FileView(QFileDialog& dialog)
{
    for (auto* view : dialog.findChildren<QAbstractItemView*>())
        if (view->isVisible() && (view->objectName() == "listView" || view->objectName() == "treeView")) return view;
    return nullptr;
}

// The names the file dialog's file view lists as selectable, sorted.
QStringList ListedNames(QFileDialog& dialog)
{
    QStringList names;
    if (QAbstractItemView* view = FileView(dialog)) {
        const QAbstractItemModel* model = view->model();
        for (int row = 0; row < model->rowCount(view->rootIndex()); ++row) {
            const QModelIndex index = model->index(row, 0, view->rootIndex());
            if (index.flags() & Qt::ItemIsEnabled) names << index.data().toString();
        }
    }
    names.sort();
    return names;
}

// What the file view shows in column of name's row.
QString ColumnText(QFileDialog& dialog, const QString& name, int column)
{
    QAbstractItemView* view = FileView(dialog);
    if (!view) return {};
    const QAbstractItemModel* model = view->model();
    for (int row = 0; row < model->rowCount(view->rootIndex()); ++row)
        if (model->index(row, 0, view->rootIndex()).data().toString() == name)
            return model->index(row, column, view->rootIndex()).data().toString();
    return {};
}

// Runs fn once the next modal dialog is up. The returned watchdog closes whatever is still modal
// after ten seconds, until it goes out of scope.
[[nodiscard]] std::unique_ptr<QTimer> WhenModal(std::function<void(QWidget*)> fn)
{
    auto watchdog = std::make_unique<QTimer>();
    QTimer::singleShot(0, watchdog.get(), [fn] { fn(QApplication::activeModalWidget()); });
    watchdog->setSingleShot(true);
    QObject::connect(watchdog.get(), &QTimer::timeout, [] {
        if (QWidget* w = QApplication::activeModalWidget()) w->close();
    });
    watchdog->start(10000);
    return watchdog;
}

}  // namespace

class DesktopTest : public QObject {
    Q_OBJECT

private:
    QString m_okBeforeTranslation;
    // Qt's file dialog keeps its columns' widths in the user's settings: each run starts afresh.
    QTemporaryDir m_config;

private slots:
    void initTestCase();
    void qtSpeaksChinese();
    void allFileFilterListsEveryFile();
    void typeColumnShowsWholeTypes();
    void folderChooserIsATreeOfFoldersOnly();
    void folderChooserReachesEveryDrive();
    void fileDialogListsTheMountedVolumes();
    void fieldsBarsAndStatusLinesHaveAccessibleNames();
    void dropsFillTheirHalfsField_data();
    void dropsFillTheirHalfsField();
    void windowIsAnApplicationWindow();
    void contextMenusHoldTheAboutEntry_data();
    void contextMenusHoldTheAboutEntry();
    void longStatusKeepsItsVerdict_data();
    void longStatusKeepsItsVerdict();
    void progressBarsFitTheirText();
};

void DesktopTest::initTestCase()
{
    QVERIFY(m_config.isValid());
    qputenv("XDG_CONFIG_HOME", m_config.path().toUtf8());
    m_okBeforeTranslation = CreateMessageBox(nullptr, "t", "c")->button(QMessageBox::Ok)->text();
    // As the application does at start-up.
    QVERIFY(InstallQtTranslations(*qApp));
}

void DesktopTest::qtSpeaksChinese()
{
    QVERIFY(m_okBeforeTranslation != QStringLiteral("确定"));
    for (const char* caption : {kestrel::JOB_CAPTION, "存储路径选择"}) {
        std::unique_ptr<QMessageBox> box = CreateMessageBox(nullptr, QStringLiteral("请选择需要转换的文件"), caption);
        QCOMPARE(box->buttons().size(), 1);
        QCOMPARE(box->button(QMessageBox::Ok)->text(), QStringLiteral("确定"));
        box->show();
        // Wider than Qt's own estimate of a caption: whole under a real title bar.
        QVERIFY2(box->width() >= CaptionWidth(QString::fromUtf8(caption), box->font()),
                 qPrintable(QStringLiteral("%1 < %2").arg(box->width()).arg(CaptionWidth(caption, box->font()))));
        box->close();
    }
    // The file dialog's own texts.
    std::unique_ptr<QFileDialog> dialog = CreateRecordingDialog(nullptr);
    dialog->show();
    QCOMPARE(dialog->windowTitle(), QStringLiteral("打开"));
    QCOMPARE(dialog->labelText(QFileDialog::Accept), QStringLiteral("打开(&O)"));
    QCOMPARE(dialog->labelText(QFileDialog::Reject), QStringLiteral("取消"));
}

void DesktopTest::allFileFilterListsEveryFile()
{
    TempDir dir;
    for (const char* name : {"cam1", "a.h264", "b.txt"}) Touch(dir / name);
    std::filesystem::create_directory(dir / "前门");
    std::unique_ptr<QFileDialog> dialog = CreateRecordingDialog(nullptr);
    dialog->setDirectory(Q(dir.path()));
    dialog->show();
    QCOMPARE(dialog->nameFilters(), (QStringList{QStringLiteral("录像文件 (*.h264)"), QStringLiteral("All File (*.*)")}));
    QTRY_COMPARE(ListedNames(*dialog), (QStringList{"a.h264", "前门"}));
    // Dates in Chinese form whatever the system's locale (digits and separators, no month names),
    // and the folder's type in Chinese.
    const QString date = ColumnText(*dialog, "a.h264", 3);
    QVERIFY2(date.contains(QString::number(QDate::currentDate().year())) && !date.contains(QRegularExpression("[A-Za-z]")),
             qPrintable(date));
    QCOMPARE(ColumnText(*dialog, "前门", 2), QStringLiteral("文件夹"));

    // The user picks the second filter, then the first again.
    QComboBox* types = nullptr;
    for (auto* combo : dialog->findChildren<QComboBox*>())
        if (combo->count() == 2 && combo->itemText(1) == QStringLiteral("All File (*.*)")) types = combo;
    QVERIFY(types);
    QTest::keyClick(types, Qt::Key_Down);
    QCOMPARE(dialog->selectedNameFilter(), QStringLiteral("All File (*.*)"));
    QTRY_COMPARE(ListedNames(*dialog), (QStringList{"a.h264", "b.txt", "cam1", "前门"}));
    QTest::keyClick(types, Qt::Key_Up);
    QTRY_COMPARE(ListedNames(*dialog), (QStringList{"a.h264", "前门"}));
}

void DesktopTest::typeColumnShowsWholeTypes()
{
    TempDir dir;
    // Types with long names: a compressed archive, a recording, a folder.
    std::ofstream(dir / "backup.tar.gz").write("\x1f\x8b\x08\x00\x00\x00\x00\x00", 8);
    Touch(dir / "cam1.h264");
    std::filesystem::create_directory(dir / "前门");
    std::unique_ptr<QFileDialog> dialog = CreateRecordingDialog(nullptr);
    dialog->setDirectory(Q(dir.path()));
    dialog->selectNameFilter(QStringLiteral("All File (*.*)"));
    dialog->setViewMode(QFileDialog::Detail);
    dialog->show();
    QTRY_COMPARE(ListedNames(*dialog).size(), 3);
    auto* tree = dialog->findChild<QTreeView*>(QStringLiteral("treeView"));
    QVERIFY(tree && tree->isVisible());
    QCoreApplication::processEvents();
    const QFontMetrics fm(tree->font());
    for (const QString& name : {QStringLiteral("backup.tar.gz"), QStringLiteral("cam1.h264"), QStringLiteral("前门")}) {
        const QString type = ColumnText(*dialog, name, 2);
        QVERIFY(!type.isEmpty());
        // The text and a few pixels of the cell's margins, so that nothing is elided.
        QVERIFY2(tree->header()->sectionSize(2) >= fm.horizontalAdvance(type) + 6,
                 qPrintable(QStringLiteral("%1: %2 px for %3 px").arg(type).arg(tree->header()->sectionSize(2)).arg(fm.horizontalAdvance(type))));
    }
}

void DesktopTest::fieldsBarsAndStatusLinesHaveAccessibleNames()
{
    NoDialogs dialogs;
    CkestrelDlg dlg(nullptr, &dialogs);
    dlg.show();
    // The labels beside them and the halves of the window, as the template has them.
    const struct {
        const char* object;
        const char* name;
        const char* description;
    } expected[] = {
        {"1002", "选择文件", "文件转换"},       {"1010", "输出路径", "文件转换"},
        {"progress1008", "转换进度", "文件转换"}, {"1004", "选择路径", "批量转换"},
        {"1013", "输出路径", "批量转换"},       {"progress1009", "转换进度", "批量转换"},
        {"1008", "状态：", "文件转换状态"},     {"1009", "状态：", "批量转换状态"},
    };
    for (const auto& e : expected) {
        QWidget* w = dlg.findChild<QWidget*>(QString::fromLatin1(e.object));
        QVERIFY2(w, e.object);
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
        QVERIFY(a);
        QCOMPARE(a->text(QAccessible::Name), QString::fromUtf8(e.name));
        QCOMPARE(a->text(QAccessible::Description), QString::fromUtf8(e.description));
    }
    // A status line says what it shows.
    dlg.SetStatusText(0, "状态: [cam1.h264] -> [cam1.mp4] 转换完成");
    QCOMPARE(QAccessible::queryAccessibleInterface(dlg.findChild<QWidget*>(QStringLiteral("1008")))->text(QAccessible::Name),
             QStringLiteral("状态: [cam1.h264] -> [cam1.mp4] 转换完成"));
}

void DesktopTest::dropsFillTheirHalfsField_data()
{
    QTest::addColumn<QString>("what");    // recording, renamed (a recording by its magic), notes, folder, remote
    QTest::addColumn<QString>("target");  // the object the drop lands on; "upper" or "lower": the window there
    QTest::addColumn<QString>("filled");  // the edit filled, "" for a refused drop
    QTest::newRow("recording on its field") << "recording" << "1002" << "1002";
    QTest::newRow("recording on the upper half") << "recording" << "upper" << "1002";
    QTest::newRow("recording on the output field above") << "recording" << "1010" << "1002";
    QTest::newRow("recording by its magic") << "renamed" << "1002" << "1002";
    QTest::newRow("folder on its field") << "folder" << "1004" << "1004";
    QTest::newRow("folder on the lower half") << "folder" << "lower" << "1004";
    QTest::newRow("folder on the lower status line") << "folder" << "1009" << "1004";
    QTest::newRow("recording on the lower half") << "recording" << "1004" << "";
    QTest::newRow("folder on the upper half") << "folder" << "1002" << "";
    QTest::newRow("other file") << "notes" << "1002" << "";
    QTest::newRow("not a local file") << "remote" << "1002" << "";
}

void DesktopTest::dropsFillTheirHalfsField()
{
    QFETCH(QString, what);
    QFETCH(QString, target);
    QFETCH(QString, filled);
    TempDir dir;
    std::ofstream(dir / "cam1.h264") << "x";
    std::ofstream(dir / "cam1.bin").write("\x55\xAA\x15\xA8", 4);
    std::ofstream(dir / "notes.txt") << "x";
    std::filesystem::create_directory(dir / "前门");
    const std::map<QString, QUrl> urls = {
        {"recording", QUrl::fromLocalFile(Q(dir / "cam1.h264"))},
        {"renamed", QUrl::fromLocalFile(Q(dir / "cam1.bin"))},
        {"notes", QUrl::fromLocalFile(Q(dir / "notes.txt"))},
        {"folder", QUrl::fromLocalFile(Q(dir / "前门"))},
        {"remote", QUrl(QStringLiteral("sftp://nvr/export/cam1.h264"))},
    };
    NoDialogs dialogs;
    CkestrelDlg dlg(nullptr, &dialogs);
    dlg.show();
    QWidget* on = &dlg;
    QPoint at;
    // The upper half is above the separator between the two titles (y 105 of the template), the lower below it.
    const DialogUnits units(dlg.font());
    if (target == "upper") {
        at = QPoint(units.X(200), units.Y(20));
    } else if (target == "lower") {
        at = QPoint(units.X(200), units.Y(230));
    } else {
        on = dlg.findChild<QWidget*>(target);
        at = QPoint(on->width() / 2, on->height() / 2);
    }
    QMimeData data;
    data.setUrls({urls.at(what)});
    // A file manager offers to copy or move: the window must never take the move.
    QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    enter.setDropAction(Qt::MoveAction);
    QApplication::sendEvent(on, &enter);
    QCOMPARE(enter.isAccepted(), !filled.isEmpty());
    if (!filled.isEmpty()) QCOMPARE(enter.dropAction(), Qt::CopyAction);
    QDropEvent drop(at, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    drop.setDropAction(Qt::MoveAction);
    QApplication::sendEvent(on, &drop);
    QCOMPARE(drop.isAccepted(), !filled.isEmpty());
    for (const char* id : {"1002", "1004", "1010", "1013"}) {
        const QString text = dlg.findChild<QLineEdit*>(QString::fromLatin1(id))->text();
        if (filled == id)
            QCOMPARE(QUrl::fromLocalFile(text), urls.at(what));
        else
            QCOMPARE(text, QString());
    }
    if (!filled.isEmpty()) QCOMPARE(drop.dropAction(), Qt::CopyAction);
}

void DesktopTest::folderChooserIsATreeOfFoldersOnly()
{
    TempDir home;
    std::filesystem::create_directories(home / "前门/2024");
    std::filesystem::create_directories(home / "后院");
    Touch(home / "cam1.h264");
    const QByteArray savedHome = qgetenv("HOME");
    qputenv("HOME", QByteArray::fromStdString(home.path()));

    // Through the window's interface: a cancel answers nothing, a choice its path.
    QtBrowseDialogs browse;
    QString seenTitle, seenStart, current;
    QStringList topLevel, children, buttons;
    QList<FolderPlace> places;
    bool lineEdit = true;
    auto watchdog = WhenModal([&](QWidget* w) {
        auto* chooser = qobject_cast<FolderDialog*>(w);
        if (!chooser) return;
        seenTitle = chooser->windowTitle();
        seenStart = chooser->StartFolder();
        lineEdit = !chooser->findChildren<QLineEdit*>().isEmpty();
        for (auto* b : chooser->findChildren<QPushButton*>()) buttons << b->text();
        for (int row = 0; row < chooser->Places()->count(); ++row)
            places.append({chooser->Places()->item(row)->text(), chooser->Places()->item(row)->data(Qt::UserRole).toString()});
        QTreeView* tree = chooser->Tree();
        const QAbstractItemModel* model = tree->model();
        for (int row = 0; row < model->rowCount(tree->rootIndex()); ++row)
            topLevel << model->index(row, 0, tree->rootIndex()).data(QFileSystemModel::FilePathRole).toString();
        current = chooser->SelectedFolder().value_or(QString());
        QSignalSpy loaded(chooser->Model(), &QFileSystemModel::directoryLoaded);
        QTRY_VERIFY_WITH_TIMEOUT(loaded.contains(QVariantList{Q(home.path())}), 5000);
        QCoreApplication::processEvents();
        const QModelIndex top = chooser->Model()->index(Q(home.path()));
        QModelIndex chosen;
        for (int row = 0; row < model->rowCount(top); ++row) {
            children << model->index(row, 0, top).data().toString();
            if (children.back() == QStringLiteral("后院")) chosen = model->index(row, 0, top);
        }
        tree->setCurrentIndex(chosen);
        for (auto* b : chooser->findChildren<QPushButton*>())
            if (b->text() == QStringLiteral("确定")) b->click();
    });
    const std::optional<QString> chosen = browse.ChooseFolder(nullptr, QStringLiteral("请选择目录："));
    QCOMPARE(seenTitle, QStringLiteral("请选择目录："));
    // It opens at home, in a tree whose top is the root.
    QCOMPARE(seenStart, Q(home.path()));
    QCOMPARE(current, Q(home.path()));
    QCOMPARE(topLevel, QStringList{QStringLiteral("/")});
    children.sort();
    QCOMPARE(children, (QStringList{QStringLiteral("前门"), QStringLiteral("后院")}));
    QVERIFY(!lineEdit);
    buttons.sort();
    QCOMPARE(buttons, (QStringList{QStringLiteral("取消"), QStringLiteral("确定")}));
    QCOMPARE(chosen, std::optional<QString>(Q(home / "后院")));
    QVERIFY(places.size() >= 2);
    QCOMPARE(places[0].name, QStringLiteral("主文件夹"));
    QCOMPARE(places[0].path, Q(home.path()));
    QCOMPARE(places[1].name, QStringLiteral("计算机"));
    QCOMPARE(places[1].path, QStringLiteral("/"));

    watchdog = WhenModal([](QWidget* w) {
        if (auto* chooser = qobject_cast<FolderDialog*>(w)) chooser->reject();
    });
    QCOMPARE(browse.ChooseFolder(nullptr, QStringLiteral("请选择目录：")), std::nullopt);
    qputenv("HOME", savedHome);
}

void DesktopTest::folderChooserReachesEveryDrive()
{
    TempDir home;
    const QByteArray savedHome = qgetenv("HOME");
    qputenv("HOME", QByteArray::fromStdString(home.path()));
    FolderDialog chooser(nullptr, QStringLiteral("请选择目录："));
    qputenv("HOME", savedHome);
    chooser.show();
    QTreeView* tree = chooser.Tree();
    QCOMPARE(chooser.SelectedFolder(), std::optional<QString>(Q(home.path())));

    // Up from home with the keys, as far as the root: Left closes a folder, then goes to its parent;
    // Backspace goes to the parent at once.
    QStringList walked;
    for (int i = 0; i < 20 && chooser.SelectedFolder() != std::optional<QString>(QStringLiteral("/")); ++i) {
        QTest::keyClick(tree, i % 2 == 0 ? Qt::Key_Left : Qt::Key_Backspace);
        walked << chooser.SelectedFolder().value_or(QString());
    }
    QCOMPARE(chooser.SelectedFolder(), std::optional<QString>(QStringLiteral("/")));
    QVERIFY2(walked.contains(QFileInfo(Q(home.path())).absolutePath()), qPrintable(walked.join(u',')));

    // The root's folders are there to choose, a recorder's stick's usual places among them.
    QSignalSpy loaded(chooser.Model(), &QFileSystemModel::directoryLoaded);
    QTRY_VERIFY_WITH_TIMEOUT(loaded.contains(QVariantList{QStringLiteral("/")}), 5000);
    for (const char* folder : {"/media", "/mnt", "/tmp"}) {
        if (!QFileInfo(QString::fromLatin1(folder)).isDir()) continue;
        chooser.GoTo(QString::fromLatin1(folder));
        QCOMPARE(chooser.SelectedFolder(), std::optional<QString>(QString::fromLatin1(folder)));
    }

    // The places: a click on 计算机 selects the root; every place after home and the root is a
    // mounted volume's own folder, each once, none held in memory only.
    QListWidget* placesList = chooser.Places();
    chooser.GoTo(Q(home.path()));
    QTest::mouseClick(placesList->viewport(), Qt::LeftButton, {}, placesList->visualItemRect(placesList->item(1)).center());
    QCOMPARE(chooser.SelectedFolder(), std::optional<QString>(QStringLiteral("/")));
    const QList<FolderPlace> places = FolderPlaces(QStorageInfo::mountedVolumes());
    QSet<QString> seen;
    for (qsizetype i = 2; i < places.size(); ++i) {
        const QStorageInfo volume(places[i].path);
        QCOMPARE(volume.rootPath(), places[i].path);
        QVERIFY(volume.fileSystemType() != "tmpfs");
        QVERIFY(!places[i].name.isEmpty());
        QVERIFY(!seen.contains(places[i].path));
        seen.insert(places[i].path);
    }
}

void DesktopTest::fileDialogListsTheMountedVolumes()
{
    // Three sticks, where desktops and users mount them: folders of this test bound there.
    TempDir dir;
    const std::string tag = "kestrel-test-" + std::to_string(getpid());
    const std::vector<std::string> mountPoints = {"/media/" + tag, "/mnt/" + tag, "/run/media/" + tag + "/STICK"};
    std::vector<std::string> mounted;
    const bool runMediaWas = std::filesystem::exists("/run/media");
    for (size_t i = 0; i < mountPoints.size(); ++i) {
        const std::string source = dir / ("stick" + std::to_string(i));
        std::filesystem::create_directories(source);
        Touch(source + "/cam" + std::to_string(i) + ".h264");
        std::error_code ec;
        std::filesystem::create_directories(mountPoints[i], ec);
        if (mount(source.c_str(), mountPoints[i].c_str(), nullptr, MS_BIND, nullptr) == 0) mounted.push_back(mountPoints[i]);
    }
    // Undone however the test ends.
    struct Unmount {
        const std::vector<std::string>& mounted;
        const std::string& tag;
        bool runMediaWas;
        ~Unmount()
        {
            for (const std::string& m : mounted) umount2(m.c_str(), MNT_DETACH);
            std::error_code ec;
            for (const char* top : {"/media/", "/mnt/", "/run/media/"}) std::filesystem::remove_all(top + tag, ec);
            if (!runMediaWas) std::filesystem::remove("/run/media", ec);
        }
    } unmount{mounted, tag, runMediaWas};
    if (mounted.size() != mountPoints.size()) QSKIP("bind mounts need root");

    std::unique_ptr<QFileDialog> dialog = CreateRecordingDialog(nullptr);
    dialog->show();
    const QList<QUrl> urls = dialog->sidebarUrls();
    QStringList paths;
    for (const QUrl& url : urls) paths << url.toLocalFile();
    // Qt's own two first, then each stick.
    QVERIFY2(paths.size() >= 5, qPrintable(paths.join(u',')));
    QVERIFY2(paths.mid(0, 2).contains(QDir::homePath()), qPrintable(paths.join(u',')));
    for (const std::string& m : mountPoints) QVERIFY2(paths.mid(2).contains(Q(m)), qPrintable(paths.join(u',')));
    QCOMPARE(QSet<QString>(paths.begin(), paths.end()).size(), paths.size());

    // A click on one opens it and lists its recording.
    auto* sidebar = dialog->findChild<QListView*>(QStringLiteral("sidebar"));
    QVERIFY(sidebar);
    QCOMPARE(sidebar->model()->rowCount(), urls.size());
    const int row = static_cast<int>(paths.indexOf(Q(mountPoints[1])));
    const QRect rect = sidebar->visualRect(sidebar->model()->index(row, 0));
    QTest::mouseClick(sidebar->viewport(), Qt::LeftButton, {}, rect.center());
    QTRY_COMPARE(dialog->directory().absolutePath(), Q(mountPoints[1]));
    QTRY_COMPARE(ListedNames(*dialog), QStringList{QStringLiteral("cam1.h264")});
}

void DesktopTest::windowIsAnApplicationWindow()
{
    NoDialogs dialogs;
    CkestrelDlg dlg(nullptr, &dialogs);
    const Qt::WindowFlags flags = dlg.windowFlags();
    QCOMPARE(flags & Qt::WindowType_Mask, Qt::Window);
    QVERIFY(flags.testFlag(Qt::WindowMinimizeButtonHint));
    QVERIFY(flags.testFlag(Qt::WindowCloseButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));
    QVERIFY(!dlg.isSizeGripEnabled());

    // Run as the application runs it: not modal to anything, and exec returns when it closes.
    bool ran = false;
    auto watchdog = WhenModal([&](QWidget* modal) {
        QVERIFY(modal == nullptr);
        QVERIFY(dlg.isVisible());
        QCOMPARE(dlg.windowHandle()->type(), Qt::Window);
        QCOMPARE(dlg.windowHandle()->modality(), Qt::NonModal);
        QVERIFY(!dlg.windowHandle()->flags().testFlag(Qt::WindowMaximizeButtonHint));
        QVERIFY(dlg.findChildren<QSizeGrip*>().isEmpty());
        ran = true;
        dlg.close();
    });
    // The window is not modal, so the watchdog would not close it.
    QTimer::singleShot(10000, &dlg, &QWidget::close);
    dlg.exec();
    QVERIFY(ran);
    QVERIFY(!dlg.isVisible());
}

void DesktopTest::contextMenusHoldTheAboutEntry_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<bool>("edit");
    for (const char* id : {"1002", "1004", "1010", "1013"}) QTest::newRow(id) << QString(id) << true;
    QTest::newRow("label") << QStringLiteral("static5") << false;
    QTest::newRow("status line") << QStringLiteral("1009") << false;
    QTest::newRow("button") << QStringLiteral("1000") << false;
    QTest::newRow("window") << QString() << false;
}

void DesktopTest::contextMenusHoldTheAboutEntry()
{
    QFETCH(QString, control);
    QFETCH(bool, edit);
    NoDialogs dialogs;
    CkestrelDlg dlg(nullptr, &dialogs);
    dlg.show();
    QWidget* target = control.isEmpty() ? &dlg : dlg.findChild<QWidget*>(control);
    QVERIFY(target);
    const QPoint at = control.isEmpty() ? QPoint(4, 4) : QPoint(target->width() / 2, target->height() / 2);
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, target->mapToGlobal(at));
    QApplication::sendEvent(target, &event);
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    QVERIFY(menu);
    QStringList texts;
    // Without the shortcut Qt shows after a tab.
    for (QAction* a : menu->actions()) texts << (a->isSeparator() ? QStringLiteral("-") : a->text().section(u'\t', 0, 0));
    menu->close();
    QVERIFY2(texts.size() >= 2, qPrintable(texts.join(',')));
    QCOMPARE(texts.mid(texts.size() - 2), (QStringList{QStringLiteral("-"), QStringLiteral("版本信息")}));
    // An edit keeps its own entries, in Chinese, before them.
    QCOMPARE(texts.contains(QStringLiteral("复制(&C)")), edit);
    QCOMPARE(texts.size() > 2, edit);
}

void DesktopTest::longStatusKeepsItsVerdict_data()
{
    // 300 characters of path, the file name at its end.
    QString path = QStringLiteral("/mnt/录像/");
    while (path.size() < 300 - 9) path += QStringLiteral("子目录-2024/");
    path = path.left(300 - 9) + QStringLiteral("cam1.h264");
    QCOMPARE(path.size(), 300);
    QString out = path;
    out.replace(QStringLiteral("/mnt/录像/"), QStringLiteral("/srv/导出/")).replace(QStringLiteral(".h264"), QStringLiteral(".mp4"));

    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("end");
    QTest::newRow("malformed") << 0 << QStringLiteral("状态: 检测到 [%1] 格式不正确, 无法转换").arg(path)
                               << QStringLiteral("状态: 检测到 [/mnt") << QStringLiteral("cam1.h264] 格式不正确, 无法转换");
    QTest::newRow("converted") << 1 << QStringLiteral("状态: [%1] -> [%2] 转换完成").arg(path, out)
                               << QStringLiteral("状态: [/mnt") << QStringLiteral("cam1.mp4] 转换完成");
    // The window's line for a failure, with its reason: the core's bare one is never shown.
    QTest::newRow("failed") << 0 << QStringLiteral("状态: [%1] -> [%2] 转换失败: 磁盘空间不足").arg(path, out)
                            << QStringLiteral("状态: [/mnt") << QStringLiteral("cam1.mp4] 转换失败: 磁盘空间不足");
    QTest::newRow("converting") << 1 << QStringLiteral("状态: 正在转换[%1] -> [%2]").arg(path, out)
                                << QStringLiteral("状态: 正在转换[/mnt") << QStringLiteral("cam1.mp4]");
    QTest::newRow("long input, short output") << 0 << QStringLiteral("状态: [%1] -> [cam1.mp4] 转换完成").arg(path)
                                              << QStringLiteral("状态: [/mnt") << QStringLiteral("] -> [cam1.mp4] 转换完成");
    QTest::newRow("short") << 1 << QStringLiteral("状态: [cam1.h264] -> [cam1.mp4] 转换完成") << QString() << QString();
}

void DesktopTest::longStatusKeepsItsVerdict()
{
    QFETCH(int, mode);
    QFETCH(QString, text);
    QFETCH(QString, start);
    QFETCH(QString, end);
    NoDialogs dialogs;
    CkestrelDlg dlg(nullptr, &dialogs);
    dlg.show();
    dlg.SetStatusText(mode, text.toStdString());
    auto* label = dlg.findChild<StatusLabel*>(QString::number(mode == 0 ? IDC_FILE_STATUS : IDC_FOLDER_STATUS));
    QVERIFY(label);
    QCOMPARE(label->text(), text);
    const QString shown = label->DisplayedText();
    QVERIFY2(label->fontMetrics().horizontalAdvance(shown) <= label->contentsRect().width(), qPrintable(shown));
    if (start.isEmpty()) {
        QCOMPARE(shown, text);
        QCOMPARE(label->toolTip(), QString());
        return;
    }
    QCOMPARE(label->toolTip(), text);
    QVERIFY2(shown.startsWith(start) && shown.endsWith(end) && shown.contains(QChar(0x2026)), qPrintable(shown));
    // Shortened in the middle of the names only: what is outside the brackets stays whole.
    QCOMPARE(shown.count(u'['), text.count(u'['));
    QCOMPARE(shown.count(QStringLiteral("] -> [")), text.count(QStringLiteral("] -> [")));
}

void DesktopTest::progressBarsFitTheirText()
{
    TempDir dir;
    // Three recordings of 3, 5 and 2 MB as the folder search lists them.
    const std::vector<std::pair<std::string, uint64_t>> files = {{"a.h264", 3000000}, {"b.h264", 5000000}, {"c.h264", 2000000}};
    std::vector<std::string> names;
    for (const auto& [name, size] : files) {
        std::ofstream(dir / name).put('x');
        std::filesystem::resize_file(dir / name, size);
        names.push_back(name);
    }
    NoDialogs dialogs;
    CkestrelDlg dlg(nullptr, &dialogs);
    dlg.show();
    dlg.OnFolderSearched(dir.path(), names, std::error_code());
    dlg.OnFolderEntry(1, 3);
    dlg.OnConversionStart(kestrel::JobMode::Folder, dir / "b.h264", kestrel::DeriveNames(dir / "b.h264", ""));
    // Half of b.h264: 3 + 2.5 of 10 MB, one file done of three.
    dlg.OnProgress(2500000, 5000000);
    auto* bar = dlg.findChild<QProgressBar*>(QStringLiteral("progress1009"));
    QTRY_COMPARE(bar->text(), QStringLiteral("1/3  5.5 MB / 10.0 MB  55%"));
    // The text's line and the bar's frame above and below it.
    QVERIFY2(bar->height() >= bar->fontMetrics().height() + 4, qPrintable(QString::number(bar->height())));
    QVERIFY(bar->font() == dlg.font());
    // Neither bar reaches the control below its status line.
    QVERIFY(bar->geometry().bottom() < dlg.findChild<QWidget*>(QStringLiteral("static22"))->y());
    auto* fileBar = dlg.findChild<QProgressBar*>(QStringLiteral("progress1008"));
    QVERIFY(fileBar->geometry().bottom() < dlg.findChild<QWidget*>(QStringLiteral("static9"))->y());
    QVERIFY(!fileBar->isTextVisible());
}

QTEST_MAIN(DesktopTest)
#include "desktop_test.moc"

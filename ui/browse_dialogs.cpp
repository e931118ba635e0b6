#include "ui/browse_dialogs.h"

#include <QFileDialog>
#include <QFileSystemModel>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHeaderView>
#include <QTreeView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <QIdentityProxyModel>
#include <QMessageBox>
#include <QSpacerItem>
#include <QStorageInfo>
#include <QUrl>

#include "ui/dialog_template.h"
#include "ui/folder_dialog.h"
#include "ui/screen_fit.h"

namespace {

const QString kRecordingFilter = QStringLiteral("录像文件 (*.h264)");
const QString kAllFilesFilter = QStringLiteral("All File (*.*)");

// The file list's sizes and dates in the default locale (QFileSystemModel formats them in the
// system's, which need not be Chinese), and its folders' type in Chinese.
class LocaleFormatProxy final : public QIdentityProxyModel {
public:
    using QIdentityProxyModel::QIdentityProxyModel;

    QVariant data(const QModelIndex& index, int role) const override
    {
        auto* files = qobject_cast<QFileSystemModel*>(sourceModel());
        if (role != Qt::DisplayRole || !files) return QIdentityProxyModel::data(index, role);
        const QModelIndex source = mapToSource(index);
        switch (index.column()) {
        case 1:
            if (files->isDir(source)) break;
            return QLocale().formattedDataSize(files->size(source), 0, QLocale::DataSizeTraditionalFormat);
        case 2:
            // Qt 6.4's Chinese catalogue has no entry for the folder type.
            if (files->isDir(source)) return QStringLiteral("文件夹");
            break;
        case 3:
            return QLocale().toString(files->lastModified(source), QLocale::ShortFormat);
        }
        return QIdentityProxyModel::data(index, role);
    }
};

}  // namespace

std::unique_ptr<QFileDialog> CreateRecordingDialog(QWidget* parent)
{
    auto dialog = std::make_unique<QFileDialog>(parent);
    // Qt's own dialog on every desktop, so its texts are the translated ones and the filter below holds.
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setFont(DialogFont());
    // Room for the names, sizes and dates of a recording folder.
    const DialogUnits units(dialog->font());
    FitToScreen(dialog.get(), QSize(units.X(400), units.Y(230)));
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setDefaultSuffix(QStringLiteral("录像文件"));
    dialog->setProxyModel(new LocaleFormatProxy(dialog.get()));
    dialog->setNameFilters({kRecordingFilter, kAllFilesFilter});
    dialog->selectNameFilter(kRecordingFilter);
    dialog->selectFile(QStringLiteral("*.h264"));
    // Beside its own places (计算机, home), the mounted volumes the folder chooser offers: a recorder's stick.
    QList<QUrl> places = dialog->sidebarUrls();
    const QList<FolderPlace> volumes = FolderPlaces(QStorageInfo::mountedVolumes());
    for (qsizetype i = 2; i < volumes.size(); ++i) {
        const QUrl url = QUrl::fromLocalFile(volumes[i].path);
        if (!places.contains(url)) places << url;
    }
    dialog->setSidebarUrls(places);
    // The detail view's columns as wide as what they show, such as a type's whole name.
    QFileDialog* d = dialog.get();
    if (auto* model = d->findChild<QFileSystemModel*>())
        QObject::connect(model, &QFileSystemModel::directoryLoaded, d, [d] {
            auto* tree = d->findChild<QTreeView*>(QStringLiteral("treeView"));
            if (!tree) return;
            // sizeHintForColumn is public only as the view's.
            const QAbstractItemView* view = tree;
            for (int column = 1; column < tree->header()->count(); ++column)
                if (tree->header()->sectionSize(column) < view->sizeHintForColumn(column)) tree->resizeColumnToContents(column);
        });
    // Qt reads "*.*" as names with a dot; the filter means every file, as "*" does.
    QObject::connect(d, &QFileDialog::filterSelected, d, [d](const QString& filter) {
        if (filter != kAllFilesFilter) return;
        if (auto* model = d->findChild<QFileSystemModel*>()) model->setNameFilters({QStringLiteral("*")});
    });
    return dialog;
}

std::unique_ptr<QMessageBox> CreateMessageBox(QWidget* parent, const QString& text, const QString& caption)
{
    auto box = std::make_unique<QMessageBox>(QMessageBox::NoIcon, caption, text, QMessageBox::Ok, parent);
    box->setFont(DialogFont());
    // QMessageBox sizes itself to its layout and a caption estimate too small for most title bars.
    if (auto* grid = qobject_cast<QGridLayout*>(box->layout()))
        grid->addItem(new QSpacerItem(CaptionWidth(caption, box->font()), 0, QSizePolicy::Minimum, QSizePolicy::Minimum),
                      grid->rowCount(), 0, 1, grid->columnCount());
    return box;
}

std::unique_ptr<QDialog> CreateReportBox(QWidget* parent, const QString& text, const QString& details, const QString& caption)
{
    auto box = std::make_unique<QDialog>(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                                                     Qt::WindowCloseButtonHint);
    box->setWindowTitle(caption);
    box->setFont(DialogFont());
    const DialogUnits units(box->font());
    auto* layout = new QVBoxLayout(box.get());
    auto* heading = new QLabel(text, box.get());
    heading->setTextFormat(Qt::PlainText);
    heading->setWordWrap(true);
    heading->setObjectName(QStringLiteral("text"));
    layout->addWidget(heading);
    auto* list = new QPlainTextEdit(details, box.get());
    list->setObjectName(QStringLiteral("details"));
    list->setReadOnly(true);
    list->setLineWrapMode(QPlainTextEdit::NoWrap);
    list->setAccessibleName(text);
    list->setVisible(!details.isEmpty());
    layout->addWidget(list, 1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, box.get());
    QObject::connect(buttons, &QDialogButtonBox::accepted, box.get(), &QDialog::accept);
    buttons->button(QDialogButtonBox::Ok)->setDefault(true);
    layout->addWidget(buttons);
    FitToScreen(box.get(), QSize(qMax(units.X(320), CaptionWidth(caption, box->font())), details.isEmpty() ? units.Y(60) : units.Y(200)));
    return box;
}

int CaptionWidth(const QString& caption, const QFont& font)
{
    QFont title = font;
    title.setBold(true);
    title.setPointSizeF(font.pointSizeF() * 1.25);
    const QFontMetrics fm(title);
    return fm.horizontalAdvance(caption) + 4 * (fm.height() + 8);
}

std::optional<QString> QtBrowseDialogs::ChooseRecording(QWidget* parent)
{
    std::unique_ptr<QFileDialog> dialog = CreateRecordingDialog(parent);
    if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty()) return std::nullopt;
    return dialog->selectedFiles().constFirst();
}

std::optional<QString> QtBrowseDialogs::ChooseFolder(QWidget* parent, const QString& title)
{
    FolderDialog dialog(parent, title);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return dialog.SelectedFolder();
}

void QtBrowseDialogs::Message(QWidget* parent, const QString& text, const QString& caption)
{
    CreateMessageBox(parent, text, caption)->exec();
}

void QtBrowseDialogs::Report(QWidget* parent, const QString& text, const QString& details, const QString& caption)
{
    CreateReportBox(parent, text, details, caption)->exec();
}

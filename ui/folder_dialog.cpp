#include "ui/folder_dialog.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFileSystemModel>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QLocale>
#include <QPushButton>
#include <QStorageInfo>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>
#include <algorithm>

#include "ui/dialog_template.h"
#include "ui/screen_fit.h"

namespace {

bool Within(const QString& path, const QString& folder) { return path == folder || path.startsWith(folder + u'/'); }

// Where the system keeps its own mounts, and file systems held in memory: none is a user's drive.
bool SystemVolume(const QStorageInfo& volume)
{
    const QString root = volume.rootPath();
    for (const char* folder : {"/proc", "/sys", "/dev", "/run", "/boot", "/efi", "/snap", "/var", "/tmp"})
        if (Within(root, QString::fromLatin1(folder)) && !Within(root, QStringLiteral("/run/media"))) return true;
    static const QList<QByteArray> memoryOnly = {"tmpfs", "devtmpfs", "ramfs", "squashfs", "overlay", "proc", "sysfs",
                                                 "cgroup", "cgroup2", "autofs", "efivarfs", "devpts", "mqueue"};
    return memoryOnly.contains(volume.fileSystemType());
}

// As a file manager names a volume: its label, else its size ("16 GB 卷"), else its folder.
QString VolumeName(const QStorageInfo& volume)
{
    if (!volume.name().isEmpty()) return volume.name();
    if (volume.bytesTotal() > 0)
        return QStringLiteral("%1 卷").arg(QLocale().formattedDataSize(volume.bytesTotal(), 0, QLocale::DataSizeSIFormat));
    return QDir(volume.rootPath()).dirName();
}

}  // namespace

QList<FolderPlace> FolderPlaces(const QList<QStorageInfo>& volumes)
{
    const QString home = QDir::cleanPath(QDir::homePath());
    QList<FolderPlace> places = {{QStringLiteral("主文件夹"), home}, {QStringLiteral("计算机"), QStringLiteral("/")}};
    for (const QStorageInfo& volume : volumes) {
        if (!volume.isValid() || !volume.isReady() || SystemVolume(volume)) continue;
        const QString root = QDir::cleanPath(volume.rootPath());
        const bool known = std::any_of(places.begin(), places.end(), [&](const FolderPlace& p) { return p.path == root; });
        if (!known) places.append({VolumeName(volume), root});
    }
    return places;
}

FolderDialog::FolderDialog(QWidget* parent, const QString& title, const QString& start)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      m_start(QDir::cleanPath(QDir(start.isEmpty() ? QDir::homePath() : start).absolutePath()))
{
    setWindowTitle(title);
    setFont(DialogFont());
    const DialogUnits units(font());

    m_model = new QFileSystemModel(this);
    m_model->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot);
    m_model->setReadOnly(true);
    m_model->setRootPath(QStringLiteral("/"));

    // The tree's one top entry is the root, so every folder of every drive can be reached from it.
    m_tree = new QTreeView(this);
    m_tree->setModel(m_model);
    m_tree->setHeaderHidden(true);
    m_tree->setAccessibleName(title);
    for (int column = 1; column < m_model->columnCount(); ++column) m_tree->hideColumn(column);

    m_places = new QListWidget(this);
    m_places->setAccessibleName(QStringLiteral("位置"));
    for (const FolderPlace& place : FolderPlaces(QStorageInfo::mountedVolumes())) {
        auto* item = new QListWidgetItem(place.name, m_places);
        item->setData(Qt::UserRole, place.path);
        item->setToolTip(place.path);
    }
    m_places->setMaximumWidth(units.X(80));
    connect(m_places, &QListWidget::itemActivated, this, [this](QListWidgetItem* item) { GoTo(item->data(Qt::UserRole).toString()); });
    connect(m_places, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) { GoTo(item->data(Qt::UserRole).toString()); });

    auto* buttons = new QDialogButtonBox(this);
    QPushButton* ok = buttons->addButton(QStringLiteral("确定"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QStringLiteral("取消"), QDialogButtonBox::RejectRole);
    ok->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // No folder selected: nothing to confirm.
    connect(m_tree->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this, ok] { ok->setEnabled(SelectedFolder().has_value()); });

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(title, this));
    auto* panes = new QHBoxLayout;
    panes->addWidget(m_places);
    panes->addWidget(m_tree, 1);
    layout->addLayout(panes, 1);
    layout->addWidget(buttons);
    FitToScreen(this, QSize(units.X(300), units.Y(236)));
    GoTo(m_start);
    // The folders above the start are listed by a worker thread; each listing that arrives opens
    // the way down to it again, until the user has chosen something else.
    connect(m_model, &QFileSystemModel::directoryLoaded, this, [this](const QString& path) {
        if (path != u'/' && m_start != path && !m_start.startsWith(path + u'/')) return;
        // Once the view has laid out the rows the listing brought.
        QTimer::singleShot(0, this, [this] {
            if (SelectedFolder() == m_start) GoTo(m_start);
        });
    });
    m_tree->installEventFilter(this);
    m_tree->setFocus();
}

bool FolderDialog::eventFilter(QObject* watched, QEvent* event)
{
    // Backspace goes up a folder, as in a file manager.
    if (watched == m_tree && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Backspace) {
        const QModelIndex up = m_tree->currentIndex().parent();
        if (up.isValid()) m_tree->setCurrentIndex(up);
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void FolderDialog::GoTo(const QString& path)
{
    const QModelIndex index = m_model->index(path);
    if (!index.isValid()) return;
    m_tree->setCurrentIndex(index);
    m_tree->expand(index);
    // Opens the folders above it.
    m_tree->scrollTo(index, QAbstractItemView::PositionAtCenter);
}

std::optional<QString> FolderDialog::SelectedFolder() const
{
    const QModelIndex current = m_tree->currentIndex();
    if (!current.isValid()) return std::nullopt;
    const QString path = m_model->filePath(current);
    if (path.isEmpty()) return std::nullopt;
    return path;
}

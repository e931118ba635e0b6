#include "ui/folder_dialog.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QTreeView>
#include <QVBoxLayout>

#include "ui/dialog_template.h"

namespace {

// Shows only the root folder among its siblings, so the tree starts at it rather than at its parent.
class RootOnlyProxy final : public QSortFilterProxyModel {
public:
    RootOnlyProxy(QFileSystemModel* model, const QString& root, QObject* parent)
        : QSortFilterProxyModel(parent), m_model(model), m_root(root)
    {
        setSourceModel(model);
    }

protected:
    bool filterAcceptsRow(int row, const QModelIndex& parent) const override
    {
        if (parent != m_model->index(m_root).parent()) return true;
        return m_model->filePath(m_model->index(row, 0, parent)) == m_root;
    }

private:
    QFileSystemModel* m_model;
    QString m_root;
};

}  // namespace

FolderDialog::FolderDialog(QWidget* parent, const QString& title, const QString& root)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      m_root(QDir::cleanPath(QDir(root.isEmpty() ? QDir::homePath() : root).absolutePath()))
{
    setWindowTitle(title);
    setFont(DialogFont());
    const DialogUnits units(font());

    m_model = new QFileSystemModel(this);
    m_model->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot);
    m_model->setReadOnly(true);
    m_model->setRootPath(m_root);
    m_proxy = new RootOnlyProxy(m_model, m_root, this);

    m_tree = new QTreeView(this);
    m_tree->setModel(m_proxy);
    m_tree->setHeaderHidden(true);
    for (int column = 1; column < m_model->columnCount(); ++column) m_tree->hideColumn(column);
    m_tree->setRootIndex(m_proxy->mapFromSource(m_model->index(m_root).parent()));
    const QModelIndex top = m_proxy->mapFromSource(m_model->index(m_root));
    m_tree->expand(top);
    m_tree->setCurrentIndex(top);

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
    layout->addWidget(m_tree, 1);
    layout->addWidget(buttons);
    resize(units.X(228), units.Y(236));
    m_tree->setFocus();
}

std::optional<QString> FolderDialog::SelectedFolder() const
{
    const QModelIndex current = m_tree->currentIndex();
    if (!current.isValid()) return std::nullopt;
    const QString path = m_model->filePath(m_proxy->mapToSource(current));
    if (path.isEmpty()) return std::nullopt;
    return path;
}

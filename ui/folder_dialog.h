// The folder chooser: a tree of folders only, starting at the user's home, with 确定 and 取消.
// There is no box to type a path into and no way to make a folder, as in the window itself.
#pragma once

#include <QDialog>
#include <optional>

class QFileSystemModel;
class QSortFilterProxyModel;
class QTreeView;

class FolderDialog : public QDialog {
    Q_OBJECT

public:
    // root: the folder at the top of the tree, the user's home when empty.
    FolderDialog(QWidget* parent, const QString& title, const QString& root = QString());

    // The folder chosen, or nothing while no folder is selected.
    std::optional<QString> SelectedFolder() const;
    // The folder at the top of the tree.
    QString RootFolder() const { return m_root; }
    QTreeView* Tree() const { return m_tree; }
    QFileSystemModel* Model() const { return m_model; }

private:
    QString m_root;
    QFileSystemModel* m_model;
    QSortFilterProxyModel* m_proxy;
    QTreeView* m_tree;
};

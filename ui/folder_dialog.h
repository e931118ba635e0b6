// The folder chooser: a tree of folders only from the file system's root, opened at the user's
// home, and beside it the places to start from: home, the whole computer and every mounted volume
// (a recorder's stick under /media or /mnt). 确定 and 取消; no box to type a path into and no way
// to make a folder, as in the window itself.
#pragma once

#include <QDialog>
#include <QList>
#include <optional>

class QFileSystemModel;
class QListWidget;
class QStorageInfo;
class QTreeView;

struct FolderPlace {
    QString name;  // as a file manager shows it
    QString path;
};

// Home, the root and the mounted volumes a user keeps files on, in that order: no system or
// memory-only file systems, none twice. The file dialog's side panel lists the same volumes.
QList<FolderPlace> FolderPlaces(const QList<QStorageInfo>& volumes);

class FolderDialog : public QDialog {
    Q_OBJECT

public:
    // start: the folder selected at first, the user's home when empty.
    FolderDialog(QWidget* parent, const QString& title, const QString& start = QString());

    // The folder chosen, or nothing while no folder is selected.
    std::optional<QString> SelectedFolder() const;
    // Selects path in the tree, opening the folders above it, as a click on its place does.
    void GoTo(const QString& path);
    // The folder the tree opened at.
    QString StartFolder() const { return m_start; }
    QTreeView* Tree() const { return m_tree; }
    QListWidget* Places() const { return m_places; }
    QFileSystemModel* Model() const { return m_model; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QString m_start;
    QFileSystemModel* m_model;
    QTreeView* m_tree;
    QListWidget* m_places;
};

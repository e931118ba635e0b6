#include "ui/browse_dialogs.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QUrl>

std::optional<QString> QtBrowseDialogs::ChooseRecording(QWidget* parent)
{
    QFileDialog dialog(parent);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setDefaultSuffix(QStringLiteral("录像文件"));
    dialog.setNameFilters({QStringLiteral("录像文件 (*.h264)"), QStringLiteral("All File (*.*)")});
    dialog.selectNameFilter(QStringLiteral("录像文件 (*.h264)"));
    dialog.selectFile(QStringLiteral("*.h264"));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return dialog.selectedFiles().constFirst();
}

std::optional<QString> QtBrowseDialogs::ChooseFolder(QWidget* parent, const QString& title)
{
    const QUrl url = QFileDialog::getExistingDirectoryUrl(parent, title);
    if (url.isEmpty() || !url.isLocalFile() || url.toLocalFile().isEmpty()) return std::nullopt;
    return url.toLocalFile();
}

void QtBrowseDialogs::Message(QWidget* parent, const QString& text, const QString& caption)
{
    QMessageBox box(QMessageBox::NoIcon, caption, text, QMessageBox::Ok, parent);
    box.exec();
}

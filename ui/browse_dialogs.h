// The dialogs the window asks the user through, behind an interface so tests can answer for them.
#pragma once

#include <QString>
#include <memory>
#include <optional>

class QDialog;
class QFileDialog;
class QFont;
class QMessageBox;
class QWidget;

class BrowseDialogs {
public:
    virtual ~BrowseDialogs() = default;
    // The chosen recording's full path, or nothing when the user cancels.
    virtual std::optional<QString> ChooseRecording(QWidget* parent) = 0;
    // The chosen folder's local path, or nothing when cancelled or when the choice has no local path.
    virtual std::optional<QString> ChooseFolder(QWidget* parent, const QString& title) = 0;
    // A box with one OK button, returning when the user has closed it.
    virtual void Message(QWidget* parent, const QString& text, const QString& caption) = 0;
    // The same with details under the text that scroll when they are long.
    virtual void Report(QWidget* parent, const QString& text, const QString& details, const QString& caption)
    {
        Message(parent, details.isEmpty() ? text : text + u'\n' + details, caption);
    }
};

class QtBrowseDialogs final : public BrowseDialogs {
public:
    std::optional<QString> ChooseRecording(QWidget* parent) override;
    std::optional<QString> ChooseFolder(QWidget* parent, const QString& title) override;
    void Message(QWidget* parent, const QString& text, const QString& caption) override;
    void Report(QWidget* parent, const QString& text, const QString& details, const QString& caption) override;
};

// The file dialog for a recording, with its two filters; "All File (*.*)" lists every file.
std::unique_ptr<QFileDialog> CreateRecordingDialog(QWidget* parent);
// A message box with one OK button, wide enough for its caption in a window manager's title bar.
std::unique_ptr<QMessageBox> CreateMessageBox(QWidget* parent, const QString& text, const QString& caption);
// A box with text, the details in a scrolling read-only field under it, and one OK button.
std::unique_ptr<QDialog> CreateReportBox(QWidget* parent, const QString& text, const QString& details, const QString& caption);
// The width a title bar needs for caption: its text in a bold title font, the window icon and three buttons.
int CaptionWidth(const QString& caption, const QFont& font);

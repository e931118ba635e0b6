// The dialogs the window asks the user through, behind an interface so tests can answer for them.
#pragma once

#include <QString>
#include <optional>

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
};

class QtBrowseDialogs final : public BrowseDialogs {
public:
    std::optional<QString> ChooseRecording(QWidget* parent) override;
    std::optional<QString> ChooseFolder(QWidget* parent, const QString& title) override;
    void Message(QWidget* parent, const QString& text, const QString& caption) override;
};

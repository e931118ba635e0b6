// ui/: the window and its dialogs (Qt Widgets); it knows the core, never app/.
//
// The main window: a recording or a folder, optional output folders, two Convert buttons and
// their status lines. It owns the conversion jobs and serves them as their host.
#pragma once

#include <QDialog>
#include <QLoggingCategory>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

#include "ui/browse_dialogs.h"
#include "ui/job_view.h"
#include "ui/jobs.h"
#include "ui/outcome_text.h"

class QLabel;
class StatusLabel;
class QLineEdit;
class QPushButton;
class QProgressBar;
class QMenu;
class QMimeData;

Q_DECLARE_LOGGING_CATEGORY(lcTrace)

class CkestrelDlg : public QDialog, public kestrel::JobHost {
    Q_OBJECT

public:
    // dialogs: who answers the Browse buttons and shows message boxes; the real Qt dialogs when null.
    explicit CkestrelDlg(QWidget* parent = nullptr, BrowseDialogs* dialogs = nullptr);
    ~CkestrelDlg() override;

    // The text of string 101: when empty, the context menu has no About entry.
    void SetAboutMenuText(const QString& text) { m_strAboutMenu = text; }
    // Who shows the About box when its entry is chosen: the application's, over this window.
    void SetAboutBox(std::function<void(QWidget* parent)> show) { m_showAbout = std::move(show); }
    // Told the conversion that starts (its recording, its MP4 and how many recordings of the folder
    // follow it), and with empty paths when none runs: what ending at once would leave.
    using RunningWatch = std::function<void(const std::string& input, const std::string& output, size_t later)>;
    void SetRunningWatch(RunningWatch watch) { m_runningWatch = std::move(watch); }
    // The recording and the folder to convert, as 浏览 fills them.
    void SetRecording(const QString& path);
    void SetFolder(const QString& path);
    // The context menu a right click shows: on one of the edits its own entries, then the About entry.
    std::unique_ptr<QMenu> CreateContextMenu(QWidget* target = nullptr);
    kestrel::ConversionJobs& Jobs() { return *m_jobs; }
    // Shows the window and returns when it has closed, without making it modal.
    int exec() override;
    // A close asked for by a signal: the running conversion stops at once, boxes and choosers open
    // over the window are answered as cancelled, and the window closes once they are gone.
    void CloseForSignal();

    // kestrel::JobHost, callable from any thread.
    std::string InputPath(kestrel::JobMode mode) override;
    std::string OutputFolder(kestrel::JobMode mode) override;
    void EnableConvertButtons(bool enable) override;
    void ShowMessage(const std::string& text, const std::string& caption) override;
    void SetStatusText(int mode, const std::string& text) override;
    void OnProgress(uint64_t bytesRead, uint64_t totalBytes) override;
    void OnFolderSearched(const std::string& folder, const std::vector<std::string>& entries,
                          const std::error_code& error) override;
    void OnFolderEntry(size_t index, size_t count) override;
    void OnFolderDone(bool stopped) override;
    void OnConversionStart(kestrel::JobMode mode, const std::string& inputPath, const kestrel::RecordingNames& names) override;
    void OnOutcome(const kestrel::ConversionOutcome& outcome) override;
    void Trace(const std::string& line) override;
    bool TraceEnabled() const override;

public slots:
    void OnBnClickedBrowseFile();
    void OnBnClickedBrowseFolder();
    void OnBnClickedBrowseFileOutput();
    void OnBnClickedBrowseFolderOutput();
    void OnBnClickedConvertFile();
    void OnBnClickedConvertFolder();
    void OnSysCommand(int nID);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    // The control with that id (its object name); the template and this window must agree.
    template <typename W>
    W* Control(int id) const
    {
        W* w = findChild<W*>(QString::number(id));
        if (w == nullptr) qFatal("control %d is missing from the window's template", id);
        return w;
    }
    void BrowseFolderInto(QLineEdit* edit);
    // A drag over target, or its drop: a recording on the upper half fills its field, a folder on
    // the lower half the folder field, as 浏览 would; anything else is refused.
    void HandleDrag(QWidget* target, QEvent* event);
    QLineEdit* DropField(const QPoint& at, const QMimeData* mime, QString* path) const;
    // Runs fn on the window's thread and returns when it has run.
    void OnWindowThread(const std::function<void()>& fn);
    // Shows text in a status line; its tooltip gives the names in full where the text cut them.
    // wait: return once the window shows it; else it is queued behind the calls before it.
    void ShowStatus(int mode, const std::string& text, bool wait = true);
    // The bars as the job's thread left the progress; on the window's thread.
    void UpdateBars();
    void StopJobs();

    std::unique_ptr<BrowseDialogs> m_ownDialogs;
    BrowseDialogs* m_pDialogs;
    QString m_strAboutMenu;
    std::function<void(QWidget*)> m_showAbout;
    RunningWatch m_runningWatch;

    StatusLabel* m_stFileStatus = nullptr;
    QLineEdit* m_editFolder = nullptr;
    QPushButton* m_btnConvertFolder = nullptr;
    StatusLabel* m_stFolderStatus = nullptr;
    QLineEdit* m_editFileOutput = nullptr;
    QLineEdit* m_editFolderOutput = nullptr;
    QLineEdit* m_editFile = nullptr;
    QPushButton* m_btnConvertFile = nullptr;
    QProgressBar* m_barFile = nullptr;
    QProgressBar* m_barFolder = nullptr;

    // The job's thread's record of the job, and the figures of the bars.
    kestrel::JobView m_job;

    std::unique_ptr<kestrel::ConversionJobs> m_jobs;
};

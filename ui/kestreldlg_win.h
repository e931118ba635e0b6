// The main window on Windows (Win32, no Qt): the same controls, jobs and texts as the Qt window,
// drawn from the same control table. It owns the conversion jobs and serves them as their host.
#pragma once

#include <windows.h>

#include <oleacc.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ui/job_view.h"
#include "ui/jobs.h"
#include "ui/outcome_text.h"

class CkestrelDlg : public kestrel::JobHost {
public:
    explicit CkestrelDlg(HINSTANCE instance);
    ~CkestrelDlg() override;
    CkestrelDlg(const CkestrelDlg&) = delete;
    CkestrelDlg& operator=(const CkestrelDlg&) = delete;

    // Who shows the About box when the system menu's entry is chosen.
    void SetAboutBox(std::function<void(HWND parent)> show) { m_showAbout = std::move(show); }
    // The recording and the folder to convert, as 浏览 fills them (UTF-8); before DoModal too.
    void SetRecording(const std::string& path);
    void SetFolder(const std::string& path);
    kestrel::ConversionJobs& Jobs() { return *m_jobs; }
    // Shows the window and returns once it has closed and no job runs.
    int DoModal();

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

private:
    static INT_PTR CALLBACK DialogProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam);
    INT_PTR WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    BOOL OnInitDialog();
    bool OnSysCommand(UINT nID);
    void OnPaint();
    void OnDropFiles(HDROP hDrop);
    void OnClose();
    void OnTimer(UINT_PTR nIDEvent);
    void OnCommand(int nID);
    // The table's names and descriptions: for screen readers, and the buttons' as their tooltips.
    void DescribeControls();

    void OnBnClickedBrowseFile();
    void OnBnClickedBrowseFolder();
    void OnBnClickedBrowseFileOutput();
    void OnBnClickedBrowseFolderOutput();
    void OnBnClickedConvertFile();
    void OnBnClickedConvertFolder();
    void BrowseFolderInto(int nEditId);

    // The dialogs the window asks the user through.
    bool ChooseRecording(std::string* path);
    bool ChooseFolder(const std::string& title, std::string* path);
    void Message(const std::string& text, const std::string& caption);
    void Report(const std::string& text, const std::string& details, const std::string& caption);

    std::string ItemText(int nId) const;
    void SetItemText(int nId, const std::string& text);
    // Runs fn on the window's thread and returns when it has run: a SendMessage of a private message.
    void OnWindowThread(const std::function<void()>& fn);
    // Queues fn for the window's thread without waiting; it runs before any later OnWindowThread call.
    void Post(std::function<void()> fn);
    void RunPosted();
    // Shows text in a status line, its names shortened where it is too long for it.
    // wait: return once the window shows it; else it is queued behind the calls before it.
    void ShowStatus(int mode, const std::string& text, bool wait = true);
    void FitStatus(int mode);
    void UpdateBars();

    HINSTANCE m_hInstance;
    HWND m_hWnd = nullptr;
    DWORD m_dwThreadId;
    HICON m_hIcon = nullptr;
    HICON m_hSmallIcon = nullptr;
    HWND m_barFile = nullptr;
    HWND m_barFolder = nullptr;
    HWND m_hToolTip = nullptr;
    IAccPropServices* m_pAccProps = nullptr;  // null where the system has no annotation service
    std::function<void(HWND)> m_showAbout;
    std::string m_strStartFile, m_strStartFolder;
    std::string m_strStatus[2];  // each status line's text in full
    bool m_bClosing = false;     // closed by the user: waits for the job to stop
    bool m_bEnded = false;       // the window is gone

    std::mutex m_postedLock;
    std::deque<std::function<void()>> m_posted;

    // The job's thread's record of the job, and the figures of the bars.
    kestrel::JobView m_job;

    std::unique_ptr<kestrel::ConversionJobs> m_jobs;
};

// A file the user hands the window (a drop, a start argument) that is a recording: named .h264 in
// any case, or starting with a record header's magic. path in UTF-8.
bool IsRecordingFile(const std::string& path);
bool IsFolder(const std::string& path);
// path made absolute, with the system's separators, as the file dialog gives it.
std::string FullPath(const std::string& path);

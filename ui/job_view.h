// What a window keeps of the job it runs and shows of it (status texts, the folder's tally, the
// bars' figures), the same for the Qt and the Win32 window; the job's thread calls it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "convert/converter_host.h"
#include "convert/naming.h"
#include "ui/outcome_text.h"

namespace kestrel {

class JobView {
public:
    // A status text of the core's for mode: false when the window shows none for it (the failure
    // line without a reason: Outcome gives the one with it).
    bool CoreStatus(const std::string& text);
    // text with the names cut for the status line given in full again.
    std::string FullText(const std::string& text) const;

    // A folder job found entries in folder: the status text to show at once, or "".
    std::string FolderSearched(const std::string& folder, const std::vector<std::string>& entries,
                               const std::error_code& error);
    // It is about to convert entry index of count.
    void FolderEntry(size_t index, size_t count);
    // A folder job ended: its tally's status line ("" when it found nothing to convert), and the
    // summary box when some recording did not convert whole (none for a stopped job, whose window
    // is closing or was asked to stop).
    struct FolderEnd {
        std::string status;
        std::optional<TallyReport> report;
    };
    FolderEnd FolderDone(bool stopped) const;

    // A conversion begins; the recordings after it in a folder job (0 in single mode).
    size_t ConversionStart(JobMode mode, const std::string& inputPath, const RecordingNames& names);
    // It ended: the status text the window shows for it ("" when the core's says it), and the
    // folder's tally counts it.
    std::string Outcome(const ConversionOutcome& outcome);
    int Mode() const { return m_nJobMode; }

    // Progress from the job's thread: true when the window is to be asked to draw the bars, at most
    // 20 times a second and one request at a time; BarsDrawn takes the next.
    bool Progress(uint64_t bytesRead, uint64_t totalBytes);
    void BarsDrawn() { m_progress.posted = false; }
    struct Bars {
        int mode;
        int filePercent;     // single mode's bar, 0 to 100
        int folderPermille;  // folder mode's, 0 to 1000
        size_t filesDone, files;
        uint64_t done, total;  // bytes of the folder's recordings
    };
    Bars CurrentBars() const;

private:
    // The conversion running: its mode, input, and its names in full and as its status texts show them.
    int m_nJobMode = 0;
    std::string m_strInput;
    std::string m_strInName, m_strOutName;
    std::string m_strShownIn, m_strShownOut;
    bool m_bCoreEnded = false;  // the core has shown how the conversion ended
    // The folder job running: recordings after the current one, how many it found, what came of them.
    size_t m_nFolderLater = 0;
    size_t m_nFolderCount = 0;
    FolderTally m_tally;
    std::vector<uint64_t> m_folderSizes;  // of the recordings found, as listed
    std::chrono::steady_clock::time_point m_lastProgress;

    // What the job's thread leaves for the window's: the bars show it at most 20 times a second
    // however short the recordings, so progress costs the conversions nothing.
    struct Shared {
        std::atomic<int> mode{0};
        std::atomic<uint64_t> read{0}, total{0};
        std::atomic<uint64_t> folderDone{0}, folderTotal{0};
        std::atomic<size_t> filesDone{0}, files{0};
        std::atomic<bool> posted{false};
    } m_progress;
};

}  // namespace kestrel

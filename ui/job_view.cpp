#include "ui/job_view.h"

#include <algorithm>

#include "platform/files.h"

namespace kestrel {

bool JobView::CoreStatus(const std::string& text)
{
    if (IsBareFailureText(text)) return false;
    // Every text of the core but the one it shows while converting says how the conversion ended.
    if (text.rfind("状态: 正在转换", 0) != 0) m_bCoreEnded = true;
    return true;
}

std::string JobView::FullText(const std::string& text) const
{
    std::string full = text;
    for (const auto& [shown, name] : {std::pair{&m_strShownIn, &m_strInName}, std::pair{&m_strShownOut, &m_strOutName}}) {
        if (*shown == *name || shown->empty()) continue;
        const std::string cut = "[" + *shown + "]";
        if (const size_t at = full.find(cut); at != std::string::npos) full.replace(at, cut.size(), "[" + *name + "]");
    }
    return full;
}

std::string JobView::FolderSearched(const std::string& folder, const std::vector<std::string>& entries,
                                    const std::error_code& error)
{
    m_nFolderCount = entries.size();
    m_tally = FolderTally{};
    m_folderSizes.clear();
    uint64_t total = 0;
    for (const std::string& name : entries) {
        platform::FileInfo info;
        m_folderSizes.push_back(platform::PathInfo(platform::JoinPath(folder, name), info, true) == 0 ? info.size : 0);
        total += m_folderSizes.back();
    }
    m_progress.folderTotal = total;
    m_progress.folderDone = 0;
    m_progress.files = entries.size();
    m_progress.filesDone = 0;
    if (error) m_tally.folderError = FolderErrorText(folder, error);
    if (!entries.empty()) return {};
    return error ? FolderUnreadableText(folder, error) : FolderEmptyText(folder);
}

void JobView::FolderEntry(size_t index, size_t count)
{
    m_nFolderLater = count - index - 1;
    uint64_t done = 0;
    for (size_t i = 0; i < index && i < m_folderSizes.size(); ++i) done += m_folderSizes[i];
    m_progress.folderDone = done;
    m_progress.filesDone = index;
    m_progress.files = count;
    m_progress.mode = 1;
    m_progress.read = 0;
}

size_t JobView::ConversionStart(JobMode mode, const std::string& inputPath, const RecordingNames& names)
{
    m_nJobMode = static_cast<int>(mode);
    m_progress.mode = m_nJobMode;
    m_progress.read = 0;
    m_progress.total = 0;
    m_strInput = inputPath;
    m_strInName = names.fileName;
    m_strOutName = names.outName;
    m_strShownIn = CutDisplayName(names.fileName);
    m_strShownOut = CutDisplayName(names.outName);
    m_bCoreEnded = false;
    return mode == JobMode::Folder ? m_nFolderLater : 0;
}

std::string JobView::Outcome(const ConversionOutcome& outcome)
{
    std::string text;
    if (!m_bCoreEnded) text = OutcomeStatusText(outcome, m_strShownIn, m_strShownOut);
    if (m_nJobMode == static_cast<int>(JobMode::Folder)) m_tally.Add(m_strInput, outcome);
    return text;
}

bool JobView::Progress(uint64_t bytesRead, uint64_t totalBytes)
{
    m_progress.read = bytesRead;
    m_progress.total = totalBytes;
    const auto now = std::chrono::steady_clock::now();
    if (now - m_lastProgress < std::chrono::milliseconds(50)) return false;
    m_lastProgress = now;
    return !m_progress.posted.exchange(true);
}

JobView::Bars JobView::CurrentBars() const
{
    const uint64_t read = m_progress.read;
    const uint64_t total = m_progress.total;
    const uint64_t folderTotal = m_progress.folderTotal;
    const uint64_t done = std::min<uint64_t>(m_progress.folderDone + read, folderTotal);
    return {m_progress.mode,
            total > 0 ? static_cast<int>(std::min<uint64_t>(read, total) * 100 / total) : 0,
            folderTotal > 0 ? static_cast<int>(done * 1000 / folderTotal) : 0,
            m_progress.filesDone,
            m_progress.files,
            done,
            folderTotal};
}

JobView::FolderEnd JobView::FolderDone(bool stopped) const
{
    FolderEnd end;
    if (m_nFolderCount == 0) return end;
    end.status = TallyStatusText(m_tally);
    if (!stopped && !m_tally.AllWell()) end.report = ReportOf(m_tally);
    return end;
}

}  // namespace kestrel

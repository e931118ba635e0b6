// Everything kestrel-convert prints, from any number of conversion threads: whole lines on stdout
// and stderr, and a progress line on stderr that other lines never cut through.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace kestrel::cli {

class Console {
public:
    Console(bool showProgress, uint64_t totalBytes, size_t totalTasks, size_t slots);

    // Called once when stdout turns out to have no reader any more.
    void OnOutputClosed(std::function<void()> fn) { m_onOutClosed = std::move(fn); }

    void Out(const std::string& line);
    void Err(const std::string& line);

    // A slot is one conversion thread; bytes are those it has read of its current recording.
    void Begin(size_t slot, const std::string& name);
    void Update(size_t slot, uint64_t bytes);
    void Finish(size_t slot, uint64_t fileBytes);
    void Done();

private:
    void DrawLocked(bool force);
    void ClearLocked();

    std::mutex m_mutex;
    bool m_bShow;
    bool m_bDrawn = false;
    bool m_bOutClosed = false;
    std::function<void()> m_onOutClosed;
    uint64_t m_nTotalBytes;
    uint64_t m_nDoneBytes = 0;
    size_t m_nTotalTasks;
    size_t m_nDoneTasks = 0;
    std::vector<uint64_t> m_slotBytes;
    std::vector<std::string> m_slotNames;
    std::chrono::steady_clock::time_point m_start;
    std::chrono::steady_clock::time_point m_lastDraw;
};

std::string JsonString(const std::string& text);

}  // namespace kestrel::cli

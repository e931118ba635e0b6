#include "cli/console.h"

#include <cerrno>
#include <cstdio>

namespace kestrel::cli {

using Clock = std::chrono::steady_clock;

Console::Console(bool showProgress, uint64_t totalBytes, size_t totalTasks, size_t slots)
    : m_bShow(showProgress),
      m_nTotalBytes(totalBytes),
      m_nTotalTasks(totalTasks),
      m_slotBytes(slots, 0),
      m_slotNames(slots),
      m_start(Clock::now()),
      m_lastDraw(m_start - std::chrono::seconds(1))
{
}

void Console::ClearLocked()
{
    if (!m_bDrawn) return;
    std::fputs("\r\x1b[K", stderr);
    m_bDrawn = false;
}

void Console::Out(const std::string& line)
{
    std::lock_guard lock(m_mutex);
    ClearLocked();
    std::fflush(stderr);
    std::fprintf(stdout, "%s\n", line.c_str());
    // A reader that went away (| head) stops the run as Ctrl-C does; SIGPIPE is ignored for this.
    if (std::fflush(stdout) != 0 && errno == EPIPE && !m_bOutClosed) {
        m_bOutClosed = true;
        if (m_onOutClosed) m_onOutClosed();
    }
    DrawLocked(true);
}

void Console::Err(const std::string& line)
{
    std::lock_guard lock(m_mutex);
    ClearLocked();
    std::fputs(line.c_str(), stderr);
    if (line.empty() || line.back() != '\n') std::fputc('\n', stderr);
    DrawLocked(true);
}

void Console::Begin(size_t slot, const std::string& name)
{
    std::lock_guard lock(m_mutex);
    m_slotNames[slot] = name;
    m_slotBytes[slot] = 0;
    DrawLocked(false);
}

void Console::Update(size_t slot, uint64_t bytes)
{
    std::lock_guard lock(m_mutex);
    m_slotBytes[slot] = bytes;
    DrawLocked(false);
}

void Console::Finish(size_t slot, uint64_t fileBytes)
{
    std::lock_guard lock(m_mutex);
    m_slotBytes[slot] = 0;
    m_slotNames[slot].clear();
    m_nDoneBytes += fileBytes;
    ++m_nDoneTasks;
    DrawLocked(false);
}

void Console::Done()
{
    std::lock_guard lock(m_mutex);
    ClearLocked();
    std::fflush(stderr);
}

void Console::DrawLocked(bool force)
{
    if (!m_bShow) return;
    const Clock::time_point now = Clock::now();
    // A few redraws a second are enough for the eye and cost nothing.
    if (!force && now - m_lastDraw < std::chrono::milliseconds(200)) return;
    m_lastDraw = now;
    uint64_t bytes = m_nDoneBytes;
    std::string names;
    for (size_t i = 0; i < m_slotBytes.size(); ++i) {
        bytes += m_slotBytes[i];
        if (!m_slotNames[i].empty()) names += (names.empty() ? "" : ", ") + m_slotNames[i];
    }
    const double seconds = std::chrono::duration<double>(now - m_start).count();
    const double speed = seconds > 0 ? static_cast<double>(bytes) / seconds : 0;
    const int percent = m_nTotalBytes > 0 ? static_cast<int>(bytes * 100 / m_nTotalBytes) : 100;
    std::string eta = "--:--";
    if (speed > 0 && m_nTotalBytes >= bytes) {
        const long left = static_cast<long>(static_cast<double>(m_nTotalBytes - bytes) / speed + 0.5);
        char buf[32];
        std::snprintf(buf, sizeof buf, "%ld:%02ld", left / 60, left % 60);
        eta = buf;
    }
    if (names.size() > 48) names = names.substr(0, 45) + "...";
    std::fprintf(stderr, "\r\x1b[K[%zu/%zu] %3d%% %.1f MB/s ETA %s %s", m_nDoneTasks, m_nTotalTasks, percent,
                 speed / 1e6, eta.c_str(), names.c_str());
    std::fflush(stderr);
    m_bDrawn = true;
}

std::string JsonString(const std::string& text)
{
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out + "\"";
}

}  // namespace kestrel::cli

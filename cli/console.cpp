#include "cli/console.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli/i18n.h"
#include "cli/text.h"

namespace kestrel::cli {

namespace {

std::string OneLine(const std::string& line)
{
    std::string text = line;
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return TerminalSafe(text) + "\n";
}

std::string Format(const char* format, double a, double b = 0)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, format, a, b);
    return buf;
}

std::string Eta(double seconds)
{
    return Fmt(_("ETA {1}"), {seconds < 0 ? std::string("--:--") : ClockText(seconds)});
}

// The two parts of a progress line: the name is cut to what the figures leave, and the figures
// themselves when even they do not fit.
std::string Fit(const std::string& name, const std::string& figures, size_t columns)
{
    const size_t need = DisplayWidth(figures);
    if (name.empty()) return CutToColumns(figures, columns);
    if (need + 2 + 8 > columns) return CutToColumns(Elide(name, columns > 12 ? 12 : columns) + "  " + figures, columns);
    return Elide(name, columns - need - 2) + "  " + figures;
}

std::atomic<int> g_writeFailure{0};

}  // namespace

void NoteWriteFailure(int error)
{
    if (error == EPIPE) return;
    int none = 0;
    g_writeFailure.compare_exchange_strong(none, error != 0 ? error : EIO);
}

int WriteFailure() { return g_writeFailure.load(); }

int EndOutput(int status)
{
    if (std::fflush(stdout) != 0) NoteWriteFailure(errno);
    const int error = WriteFailure();
    if (error == 0) return status;
    std::fprintf(stderr, "kestrel-convert: %s\n", Fmt(_("write error: {1}"), {std::strerror(error)}).c_str());
    return status > 128 ? status : 1;
}

std::string ClockText(double seconds, bool millis)
{
    const auto ms = static_cast<long long>(seconds * 1000 + 0.5);
    const long long total = millis ? ms / 1000 : (ms + 500) / 1000;
    char text[48];
    int n = total >= 3600 ? std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", total / 3600, total / 60 % 60, total % 60)
                          : std::snprintf(text, sizeof text, "%lld:%02lld", total / 60, total % 60);
    if (millis && n > 0) std::snprintf(text + n, sizeof text - static_cast<size_t>(n), ".%03lld", ms % 1000);
    return text;
}

std::string SizeText(uint64_t bytes)
{
    const auto b = static_cast<double>(bytes);
    if (b >= 1e9) return Format("%.1f GB", b / 1e9);
    if (b >= 1e6) return Format("%.1f MB", b / 1e6);
    return Format("%.0f kB", b / 1e3);
}

Console::Console(bool showProgress, uint64_t totalBytes, size_t totalTasks, size_t slots)
    : m_bShow(showProgress),
      m_nTotalBytes(totalBytes),
      m_nTotalTasks(totalTasks),
      m_slots(slots),
      m_start(Clock::now()),
      m_lastDraw(m_start - std::chrono::seconds(1))
{
    MeasureLocked();
}

void Console::MeasureLocked()
{
    winsize ws{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) {
        m_nColumns = ws.ws_col;
        return;
    }
    const char* env = std::getenv("COLUMNS");
    const long cols = env != nullptr ? std::strtol(env, nullptr, 10) : 0;
    m_nColumns = cols > 0 ? static_cast<size_t>(cols) : 80;
}

void Console::ClearLocked()
{
    if (m_nLinesDrawn == 0) return;
    // Back to the first line drawn, then everything from there down is erased.
    std::string seq = "\r";
    if (m_nLinesDrawn > 1) seq += "\x1b[" + std::to_string(m_nLinesDrawn - 1) + "A";
    seq += "\x1b[J";
    PutLocked(stderr, seq);
    m_nLinesDrawn = 0;
}

void Console::FailedLocked(FILE* stream, int error)
{
    // A stderr without a reader has nobody to tell; the run goes on.
    if (error == EPIPE && stream == stderr) return;
    // A stdout reader that went away (| head) stops the run as Ctrl-C does; SIGPIPE is ignored for
    // this. Any other failure loses what the run reports, so it ends the run too.
    if (error == EPIPE) m_bOutClosed = true;
    NoteWriteFailure(error);
    if (m_bOutLost) return;
    m_bOutLost = true;
    if (m_onOutLost) m_onOutLost();
}

void Console::PutLocked(FILE* stream, const std::string& text)
{
    if (std::fputs(text.c_str(), stream) == EOF) FailedLocked(stream, errno);
}

void Console::FlushLocked(FILE* stream)
{
    if (std::fflush(stream) != 0) FailedLocked(stream, errno);
}

void Console::Out(const std::string& line)
{
    std::lock_guard lock(m_mutex);
    ClearLocked();
    FlushLocked(stderr);
    PutLocked(stdout, OneLine(line));
    FlushLocked(stdout);
    DrawLocked(true);
}

void Console::Err(const std::string& line)
{
    std::lock_guard lock(m_mutex);
    ClearLocked();
    PutLocked(stderr, OneLine(line));
    DrawLocked(true);
}

void Console::Begin(size_t slot, const std::string& name, uint64_t fileBytes)
{
    std::lock_guard lock(m_mutex);
    m_slots[slot] = Slot{TerminalSafe(name), true, 0, fileBytes, 0, Clock::now()};
    DrawLocked(false);
}

void Console::Update(size_t slot, const ConversionProgress& progress)
{
    std::lock_guard lock(m_mutex);
    m_slots[slot].bytes = progress.bytesRead;
    m_slots[slot].media = progress.mediaSeconds;
    DrawLocked(false);
}

void Console::Finish(size_t slot, uint64_t fileBytes)
{
    std::lock_guard lock(m_mutex);
    m_slots[slot] = Slot{};
    m_nDoneBytes += fileBytes;
    ++m_nDoneTasks;
    DrawLocked(false);
}

void Console::Resized()
{
    std::lock_guard lock(m_mutex);
    ClearLocked();
    DrawLocked(true);
}

void Console::Done()
{
    std::lock_guard lock(m_mutex);
    ClearLocked();
    m_bShow = false;
    FlushLocked(stderr);
}

// "cam1.h264  34%  13:20 / ~45:00  950x  ETA 0:12"
std::string Console::SlotLine(const Slot& slot, Clock::time_point now, size_t columns) const
{
    const double elapsed = std::chrono::duration<double>(now - slot.start).count();
    const double part = slot.total > 0 ? static_cast<double>(slot.bytes) / static_cast<double>(slot.total) : 0;
    std::string figures = Format("%3.0f%%", part * 100);
    if (part > 0) {
        figures += "  " + ClockText(slot.media) + " / ~" + ClockText(slot.media / part);
        if (elapsed > 0) figures += Format("  %.0fx", slot.media / elapsed);
        figures += "  " + Eta(elapsed * (1 - part) / part);
    }
    return Fit(slot.name, figures, columns);
}

// "[3/20]  1.2 GB / 4.5 GB  27%  ETA 1:20"
std::string Console::BatchLine(Clock::time_point now, size_t columns) const
{
    uint64_t bytes = m_nDoneBytes;
    for (const Slot& s : m_slots) bytes += s.bytes;
    const double elapsed = std::chrono::duration<double>(now - m_start).count();
    const double part = m_nTotalBytes > 0 ? static_cast<double>(bytes) / static_cast<double>(m_nTotalBytes) : 0;
    std::string figures = "[" + std::to_string(m_nDoneTasks) + "/" + std::to_string(m_nTotalTasks) + "]  " +
                          SizeText(bytes) + " / " + SizeText(m_nTotalBytes) + Format("  %.0f%%", part * 100);
    figures += "  " + Eta(part > 0 ? elapsed * (1 - part) / part : -1);
    return CutToColumns(figures, columns);
}

void Console::DrawLocked(bool force)
{
    if (!m_bShow) return;
    const Clock::time_point now = Clock::now();
    // A few redraws a second are enough for the eye and cost nothing.
    if (!force && now - m_lastDraw < std::chrono::milliseconds(200)) return;
    m_lastDraw = now;
    // Measured at every draw, so that no line drawn after a resize has the old width; SIGWINCH
    // only makes the redraw prompt.
    MeasureLocked();
    // The last column is left free: a character there would make some terminals wrap.
    const size_t columns = m_nColumns > 1 ? m_nColumns - 1 : 1;
    std::vector<std::string> lines;
    for (const Slot& s : m_slots)
        if (s.active) lines.push_back(SlotLine(s, now, columns));
    if (m_nTotalTasks > 1) lines.push_back(BatchLine(now, columns));
    ClearLocked();
    std::string text;
    for (size_t i = 0; i < lines.size(); ++i) text += (i > 0 ? "\n" : "") + lines[i];
    PutLocked(stderr, text);
    FlushLocked(stderr);
    m_nLinesDrawn = lines.size();
}

}  // namespace kestrel::cli

#include "cli/console.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "cli/i18n.h"
#include "cli/json.h"
#include "common/text.h"
#include "platform/console.h"
#include "platform/paths.h"
#include "platform/process.h"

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

std::string SizeText(uint64_t bytes)
{
    const auto b = static_cast<double>(bytes);
    if (b >= 1e9) return Format("%.1f GB", b / 1e9);
    if (b >= 1e6) return Format("%.1f MB", b / 1e6);
    return Format("%.0f kB", b / 1e3);
}

ProgressStyle ChooseProgressStyle(int progress, bool progressJson, bool quiet, bool stderrIsTerminal, const char* term)
{
    if (progressJson) return ProgressStyle::JsonLines;
    if (quiet || progress == 0 || (progress == -1 && !stderrIsTerminal)) return ProgressStyle::None;
    // Escape sequences only where a terminal reads them, and not one that says it cannot move its
    // cursor.
    const bool moves = stderrIsTerminal && (term == nullptr || std::strcmp(term, "dumb") != 0);
    return moves ? ProgressStyle::Redraw : ProgressStyle::Lines;
}

ProgressStyle ChooseProgressStyle(int progress, bool progressJson, bool quiet)
{
    const bool terminal = platform::IsTerminal(platform::Stream::Err);
    const std::optional<std::string> term = platform::Environment("TERM");
    // A console that cannot take escape sequences gets the plain lines of a dumb terminal.
    const char* name = !platform::TerminalTakesEscapes(platform::Stream::Err) ? "dumb" : term ? term->c_str() : nullptr;
    return ChooseProgressStyle(progress, progressJson, quiet, terminal, name);
}

std::vector<std::string> FitToHeight(const std::vector<std::string>& slotLines, const std::string& batchLine, size_t rows)
{
    // The line the cursor rests on stays free, so the block never scrolls the screen.
    const size_t room = rows > 1 ? rows - 1 : 1;
    const size_t fixed = batchLine.empty() ? 0 : 1;
    std::vector<std::string> lines;
    if (slotLines.size() + fixed <= room) {
        lines = slotLines;
    } else {
        const size_t shown = room > fixed + 1 ? room - fixed - 1 : 0;
        lines.assign(slotLines.begin(), slotLines.begin() + static_cast<std::ptrdiff_t>(shown));
        lines.push_back(Fmt(_("... {1} more"), {std::to_string(slotLines.size() - shown)}));
    }
    if (!batchLine.empty()) lines.push_back(batchLine);
    if (lines.size() > room) lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(room));
    return lines;
}

std::string ProgressJson(const ProgressFacts& f)
{
    Json j = JsonObject("progress");
    SetPath(j, "input", f.input);
    SetPath(j, "output", f.output);
    j["task"] = f.task;
    j["tasks"] = f.tasks;
    j["phase"] = f.phase;
    j["position"] = f.position;
    j["size"] = f.size;
    j["percent"] = f.size > 0 ? Rounded(100.0 * static_cast<double>(f.position) / static_cast<double>(f.size), 1) : 0.0;
    j["media_time"] = Rounded(f.mediaSeconds);
    j["elapsed"] = Rounded(f.elapsed);
    const double part = f.size > 0 ? static_cast<double>(f.position) / static_cast<double>(f.size) : 0;
    const bool reading = std::strcmp(f.phase, "writing index") != 0;
    j["speed"] = reading && f.elapsed > 0 && f.mediaSeconds > 0 ? Json(Rounded(f.mediaSeconds / f.elapsed, 1)) : Json(nullptr);
    j["eta"] = reading && part > 0 && f.elapsed > 0 ? Json(Rounded(f.elapsed * (1 - part) / part, 1)) : Json(nullptr);
    return JsonText(j);
}

Console::Console(ProgressStyle style, uint64_t totalBytes, size_t totalTasks, size_t slots)
    : m_style(style),
      m_nTotalBytes(totalBytes),
      m_nTotalTasks(totalTasks),
      m_slots(slots),
      m_start(Clock::now()),
      m_lastDraw(m_start - std::chrono::seconds(10))
{
    MeasureLocked();
}

void Console::MeasureLocked()
{
    size_t columns = 0, rows = 0;
    const bool measured = platform::TerminalSize(platform::Stream::Err, columns, rows);
    const auto fromEnv = [](const char* name, size_t fallback) {
        const std::optional<std::string> env = platform::Environment(name);
        const long v = env ? std::strtol(env->c_str(), nullptr, 10) : 0;
        return v > 0 ? static_cast<size_t>(v) : fallback;
    };
    m_nColumns = measured && columns > 0 ? columns : fromEnv("COLUMNS", 80);
    m_nRows = measured && rows > 0 ? rows : fromEnv("LINES", 24);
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

void Console::Begin(size_t slot, size_t task, const std::string& input, const std::string& output, uint64_t fileBytes,
                    bool indexPass)
{
    std::lock_guard lock(m_mutex);
    Slot& s = m_slots[slot];
    s = Slot{};
    s.name = TerminalSafe(platform::BaseName(input));
    s.input = input;
    s.output = output;
    s.task = task;
    s.active = true;
    s.indexPass = indexPass;
    s.total = fileBytes;
    s.start = Clock::now();
    if (m_style == ProgressStyle::JsonLines) JsonLocked(s, s.start, true);
    DrawLocked(false);
}

void Console::Update(size_t slot, const ConversionProgress& progress)
{
    std::lock_guard lock(m_mutex);
    Slot& s = m_slots[slot];
    if (!s.active) return;
    s.bytes = progress.bytesRead;
    s.media = progress.mediaSeconds;
    const Clock::time_point now = Clock::now();
    // The whole recording read: what follows (the index, the file's last bytes) is shown at once,
    // not left behind a redraw that came too soon after the one before.
    const bool readAll = s.total > 0 && s.bytes >= s.total && s.readEnd == Clock::time_point{};
    if (readAll) s.readEnd = now;
    if (m_style == ProgressStyle::JsonLines) JsonLocked(s, now, readAll && s.indexPass);
    DrawLocked(readAll);
}

void Console::Finish(size_t slot, uint64_t fileBytes)
{
    std::lock_guard lock(m_mutex);
    m_slots[slot] = Slot{};
    m_nDoneBytes += fileBytes;
    ++m_nDoneTasks;
    DrawLocked(false);
}

void Console::JsonLocked(Slot& s, Clock::time_point now, bool force)
{
    // One object a second at most for each conversion; a change of phase at once.
    if (!force && now - s.lastJson < std::chrono::seconds(1)) return;
    s.lastJson = now;
    ProgressFacts f;
    f.input = s.input;
    f.output = s.output;
    f.task = s.task + 1;
    f.tasks = m_nTotalTasks;
    f.phase = s.indexPass && s.readEnd != Clock::time_point{} ? "writing index" : "converting";
    f.position = s.bytes;
    f.size = s.total;
    f.mediaSeconds = s.media;
    f.elapsed = std::chrono::duration<double>(now - s.start).count();
    PutLocked(stderr, ProgressJson(f) + "\n");
    FlushLocked(stderr);
}

void Console::Resized() { m_bResized = true; }

void Console::Done()
{
    std::lock_guard lock(m_mutex);
    ClearLocked();
    m_style = ProgressStyle::None;
    FlushLocked(stderr);
}

bool Console::JsonProgress() const { return m_style == ProgressStyle::JsonLines; }

// "cam1.h264  34%  13:20 / ~45:00  950x  ETA 0:12"
std::string Console::SlotLine(const Slot& slot, Clock::time_point now, size_t columns) const
{
    const double elapsed = std::chrono::duration<double>(now - slot.start).count();
    const double part = slot.total > 0 ? static_cast<double>(slot.bytes) / static_cast<double>(slot.total) : 0;
    if (slot.readEnd != Clock::time_point{}) {
        // Read to its end: the MP4 is finished, with --faststart its index moved to the front.
        return Fit(slot.name, slot.indexPass ? _("writing index") : _("finishing"), columns);
    }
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
    if (m_style == ProgressStyle::None || m_style == ProgressStyle::JsonLines) return;
    const Clock::time_point now = Clock::now();
    if (m_style == ProgressStyle::Lines) {
        PlainLocked(now);
        return;
    }
    // A few redraws a second are enough for the eye and cost nothing; a new size is drawn at once.
    if (m_bResized.exchange(false)) force = true;
    if (!force && now - m_lastDraw < std::chrono::milliseconds(200)) return;
    m_lastDraw = now;
    // Measured at every draw, so that no line drawn after a resize has the old size; Resized
    // only makes the redraw prompt.
    MeasureLocked();
    // The last column is left free: a character there would make some terminals wrap.
    const size_t columns = m_nColumns > 1 ? m_nColumns - 1 : 1;
    std::vector<std::string> slotLines;
    for (const Slot& s : m_slots)
        if (s.active) slotLines.push_back(SlotLine(s, now, columns));
    const std::vector<std::string> lines =
        FitToHeight(slotLines, m_nTotalTasks > 1 ? BatchLine(now, columns) : std::string(), m_nRows);
    ClearLocked();
    std::string text;
    for (size_t i = 0; i < lines.size(); ++i) text += (i > 0 ? "\n" : "") + CutToColumns(lines[i], columns);
    PutLocked(stderr, text);
    FlushLocked(stderr);
    m_nLinesDrawn = lines.size();
}

// Without cursor movement: the same lines as plain text, every few seconds, nothing to erase.
void Console::PlainLocked(Clock::time_point now)
{
    if (now - m_lastDraw < std::chrono::seconds(5)) return;
    m_lastDraw = now;
    std::string text;
    for (const Slot& s : m_slots)
        if (s.active) text += SlotLine(s, now, 200) + "\n";
    if (m_nTotalTasks > 1 && !text.empty()) text += BatchLine(now, 200) + "\n";
    if (text.empty()) return;
    PutLocked(stderr, text);
    FlushLocked(stderr);
}

}  // namespace kestrel::cli

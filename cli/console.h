// Everything kestrel-convert prints, from any number of conversion threads: whole lines on stdout
// and stderr, made safe for a terminal, and progress on stderr: on a terminal that can move its
// cursor, a block redrawn in place that fits its width and height and that other lines never cut
// through; elsewhere plain lines now and then; for programs, progress objects.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "convert/converter_host.h"

namespace kestrel::cli {

// How progress is shown: not at all; redrawn in place (a terminal that moves its cursor); as plain
// lines every few seconds (TERM=dumb, or --progress into a file or pipe); as JSON objects.
enum class ProgressStyle { None, Redraw, Lines, JsonLines };

// The style for the options (progress -1 auto, 0 off, 1 on; progressJson), whether stderr is a
// terminal and $TERM (null when unset).
ProgressStyle ChooseProgressStyle(int progress, bool progressJson, bool quiet, bool stderrIsTerminal, const char* term);
// The same for this process's stderr and environment; "dumb" where the terminal takes no escapes.
ProgressStyle ChooseProgressStyle(int progress, bool progressJson, bool quiet);

// The lines of the block: the conversions' lines that fit in rows less one (the cursor's line),
// then "... N more" for the rest, then the batch line (empty: none).
std::vector<std::string> FitToHeight(const std::vector<std::string>& slotLines, const std::string& batchLine, size_t rows);

// What a progress object says of one conversion.
struct ProgressFacts {
    std::string input, output;
    size_t task = 0, tasks = 0;  // its number from 1, of how many
    const char* phase = "converting";  // or "writing index" (--faststart's second pass), "scanning" (--info)
    uint64_t position = 0, size = 0;
    double mediaSeconds = 0, elapsed = 0;
};
// The "progress" object, on one line; speed and eta are null while unknown.
std::string ProgressJson(const ProgressFacts& facts);

class Console {
public:
    Console(ProgressStyle style, uint64_t totalBytes, size_t totalTasks, size_t slots);

    // Called once when stdout turns out to have no reader any more, or a write to stdout or
    // stderr fails otherwise (see WriteFailure); either ends the run.
    void OnOutputLost(std::function<void()> fn) { m_onOutLost = std::move(fn); }
    bool OutputClosed() const { return m_bOutClosed; }

    // One line each; control characters and bytes that are not UTF-8 are shown escaped.
    void Out(const std::string& line);
    void Err(const std::string& line);

    // A slot is one conversion thread and the recording it converts: task (from 0) of input into
    // output; indexPass: once the recording is read, the MP4's index is moved to its front.
    void Begin(size_t slot, size_t task, const std::string& input, const std::string& output, uint64_t fileBytes,
               bool indexPass = false);
    void Update(size_t slot, const ConversionProgress& progress);
    void Finish(size_t slot, uint64_t fileBytes);
    // Progress goes out as objects: the summary too, as one.
    bool JsonProgress() const;
    // The terminal changed its size: the next redraw comes at once. Takes no lock, so a signal's
    // thread may call it while a write that nobody reads holds the console.
    void Resized();
    void Done();

private:
    using Clock = std::chrono::steady_clock;
    struct Slot {
        std::string name;  // already made safe for the terminal
        std::string input, output;
        size_t task = 0;
        bool active = false;
        bool indexPass = false;
        uint64_t bytes = 0;
        uint64_t total = 0;
        double media = 0;
        Clock::time_point start;
        Clock::time_point lastJson;
        Clock::time_point readEnd;  // when the whole recording had been read
    };

    // Writes to a standard stream and notes a failure.
    void PutLocked(FILE* stream, const std::string& text);
    void FlushLocked(FILE* stream);
    void FailedLocked(FILE* stream, int error);
    void DrawLocked(bool force);
    void ClearLocked();
    std::string SlotLine(const Slot& slot, Clock::time_point now, size_t columns) const;
    std::string BatchLine(Clock::time_point now, size_t columns) const;
    void MeasureLocked();
    void JsonLocked(Slot& slot, Clock::time_point now, bool force);
    void PlainLocked(Clock::time_point now);

    std::mutex m_mutex;
    std::atomic<bool> m_bResized{false};
    ProgressStyle m_style;
    size_t m_nLinesDrawn = 0;
    size_t m_nColumns = 80;
    size_t m_nRows = 24;
    bool m_bOutClosed = false;
    bool m_bOutLost = false;
    std::function<void()> m_onOutLost;
    uint64_t m_nTotalBytes;
    uint64_t m_nDoneBytes = 0;
    size_t m_nTotalTasks;
    size_t m_nDoneTasks = 0;
    std::vector<Slot> m_slots;
    Clock::time_point m_start;
    Clock::time_point m_lastDraw;
};

// Writes to stdout or stderr that failed, as GNU tools treat them: the first errno is kept for a
// "write error" line at the end, except EPIPE, a reader that went away (from stdout that stops the
// run quietly; from stderr it changes nothing).
void NoteWriteFailure(int error);
int WriteFailure();
// At the end of the program: flushes stdout; after a failed write says "kestrel-convert: write
// error: ..." on stderr (when it still works) and gives 1, or status when a signal ended the run.
int EndOutput(int status);

// A size in bytes as "512 kB", "45.3 MB", "1.2 GB".
std::string SizeText(uint64_t bytes);

}  // namespace kestrel::cli

// Everything kestrel-convert prints, from any number of conversion threads: whole lines on stdout
// and stderr, made safe for a terminal, and a progress display on stderr that fits the terminal's
// width and that other lines never cut through.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "convert/converter_host.h"

namespace kestrel::cli {

class Console {
public:
    Console(bool showProgress, uint64_t totalBytes, size_t totalTasks, size_t slots);

    // Called once when stdout turns out to have no reader any more, or a write to stdout or
    // stderr fails otherwise (see WriteFailure); either ends the run.
    void OnOutputLost(std::function<void()> fn) { m_onOutLost = std::move(fn); }
    bool OutputClosed() const { return m_bOutClosed; }

    // One line each; control characters and bytes that are not UTF-8 are shown escaped.
    void Out(const std::string& line);
    void Err(const std::string& line);

    // A slot is one conversion thread and the recording it converts.
    void Begin(size_t slot, const std::string& name, uint64_t fileBytes);
    void Update(size_t slot, const ConversionProgress& progress);
    void Finish(size_t slot, uint64_t fileBytes);
    // The terminal changed its size: measure it again and draw anew.
    void Resized();
    void Done();

private:
    using Clock = std::chrono::steady_clock;
    struct Slot {
        std::string name;  // already made safe for the terminal
        bool active = false;
        uint64_t bytes = 0;
        uint64_t total = 0;
        double media = 0;
        Clock::time_point start;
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

    std::mutex m_mutex;
    bool m_bShow;
    size_t m_nLinesDrawn = 0;
    size_t m_nColumns = 80;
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

// Recorded time as [H:]MM:SS, or with milliseconds where a moment is pointed at.
std::string ClockText(double seconds, bool millis = false);
// A size in bytes as "512 kB", "45.3 MB", "1.2 GB".
std::string SizeText(uint64_t bytes);

}  // namespace kestrel::cli

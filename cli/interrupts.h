// Ctrl-C, SIGTERM and SIGHUP during a run (on Windows the console's control events): the first
// stops the conversions at their next record, a second ends the process at once and names on
// stderr the MP4s it leaves unfinished. A new terminal size redraws the progress.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "cli/console.h"
#include "convert/conversion.h"
#include "platform/stop_requests.h"

namespace kestrel::cli {

class Interrupts {
public:
    // leftBehind[i]: the whole line a second signal prints while task i runs ("" for none).
    Interrupts(StopFlag& stop, Console& console, std::vector<std::string> leftBehind, size_t slots);
    ~Interrupts();
    Interrupts(const Interrupts&) = delete;
    Interrupts& operator=(const Interrupts&) = delete;

    // Which task the conversion thread of a slot runs; Idle when none.
    void Running(size_t slot, size_t task);
    // For tasks that come as the run goes: the slot runs one whose line for a second signal is text
    // (cut to a few kilobytes).
    void RunningWith(size_t slot, const std::string& text);
    void Idle(size_t slot);
    // The first of the signals received, 0 before any.
    int Signal() const;

    struct Shared;

private:
    std::unique_ptr<Shared> m_shared;
    Console& m_console;
    std::unique_ptr<platform::StopRequests> m_requests;
};

// The line a second signal prints for a task that is being converted; earlier: a file stood under
// its name when it began.
std::string LeftBehindText(const std::string& output, bool earlier);

}  // namespace kestrel::cli

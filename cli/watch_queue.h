// kestrel-convert --watch: the queue of the conversions of the recordings that arrive, and the MP4s
// this run wrote.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "cli/interrupts.h"
#include "cli/plan.h"
#include "cli/runner.h"

namespace kestrel::cli {

// The conversions waiting and running, and the MP4s this run wrote. Nothing is kept of a
// conversion once its line is out, so a watch of months does not grow with what it converted.
class ConversionQueue {
public:
    explicit ConversionQueue(const RunContext& run) : m_run(run) {}

    // The task for an arrival of input; false when its earlier conversion still runs.
    bool Plan(const std::string& input, const std::string& outputDir, Task& task);
    void Push(Task task);
    // Serves slot until Close: converts the tasks pushed, one at a time.
    void Work(size_t slot);
    // Converts what is waiting on the calling thread until intake ends; for a run without threads.
    void WorkHere(const StopFlag& intake);
    // The conversions running finish; those waiting are dropped, to be found again at the next start.
    void Close();
    // Forgets the MP4s of recordings that are gone: one of that name arriving later is new.
    void ForgetGone();

private:
    bool Pop(size_t& index, bool wait);
    void Run(size_t slot, size_t index);

    const RunContext& m_run;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    size_t m_nNext = 0;
    std::map<size_t, Task> m_tasks;  // waiting and running; a map never moves them
    std::deque<size_t> m_waiting;
    std::set<std::string> m_busyInputs;
    std::map<std::string, std::string> m_outputs;  // MP4 -> the recording that writes or wrote it
    bool m_bClosed = false;
};

}  // namespace kestrel::cli

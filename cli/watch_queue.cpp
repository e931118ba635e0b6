/*
 * Turns arrivals into conversion tasks and hands them to workers in the order they were pushed. An
 * arrival goes through Plan, then Push; Work serves threads until Close, and WorkHere does the
 * same on the calling thread without sleeping. One mutex guards the tasks, the waiting list, the
 * busy inputs and the record of outputs, and it is released while a conversion runs. An output is
 * recorded only at Push, so one arrival must be pushed before the next is planned for a clash to
 * show.
 */
#include "cli/watch_queue.h"

#include <cerrno>
#include <iterator>

#include "cli/i18n.h"
#include "platform/files.h"

namespace kestrel::cli {

bool ConversionQueue::Plan(const std::string& input, const std::string& outputDir, Task& task)
{
    Options one = m_run.options;
    one.paths = {input};
    one.outputDir = outputDir;
    one.noOverwrite = true;
    kestrel::cli::Plan plan = BuildPlan(one);
    // True with task left as the caller passed it; false is kept for an input still queued or
    // running.
    if (plan.tasks.size() != 1) return true;
    task = std::move(plan.tasks.front());
    std::lock_guard lock(m_mutex);
    if (m_busyInputs.count(input) > 0) return false;
    // If a/x and b/x both lead to out/x.mp4 and a/x was pushed first, b/x becomes a collision. An
    // existing MP4 with no entry here keeps the decision BuildPlan made.
    const auto writer = m_outputs.find(task.output);
    if (writer != m_outputs.end() && writer->second != input) {
        task.decision = Decision::Collision;
        task.reason = Fmt(_("would write the same MP4 as {1}; not converted"), {writer->second});
    } else if (writer != m_outputs.end() && task.decision == Decision::Keep) {
        // This run's own MP4 of an earlier arrival: the recording came again, so it is made again.
        task.decision = Decision::Convert;
        task.reason.clear();
    }
    return true;
}

void ConversionQueue::Push(Task task)
{
    {
        std::lock_guard lock(m_mutex);
        // Input and output are noted before the move below empties the task.
        if (task.Converts()) {
            m_busyInputs.insert(task.input);
            m_outputs[task.output] = task.input;
        }
        m_tasks.emplace(m_nNext, std::move(task));
        m_waiting.push_back(m_nNext++);
    }
    m_cv.notify_one();
}

bool ConversionQueue::Pop(size_t& index, bool wait)
{
    std::unique_lock lock(m_mutex);
    if (wait) m_cv.wait(lock, [this] { return m_bClosed || !m_waiting.empty(); });
    if (m_waiting.empty()) return false;
    index = m_waiting.front();
    m_waiting.pop_front();
    return true;
}

void ConversionQueue::Run(size_t slot, size_t index)
{
    // The pointer outlives the lock: other insertions and erasures leave a map's element in place,
    // and Close erases waiting tasks only.
    const Task* task = nullptr;
    {
        std::lock_guard lock(m_mutex);
        task = &m_tasks.at(index);
    }
    RunOnSlot(m_run, slot, index, *task);
    std::lock_guard lock(m_mutex);
    // The input is read from the task, so the task is erased last. The output's entry stays, which
    // lets Plan recognise a repeated arrival.
    m_busyInputs.erase(task->input);
    m_tasks.erase(index);
}

void ConversionQueue::Work(size_t slot)
{
    size_t index = 0;
    while (Pop(index, true)) Run(slot, index);
}

void ConversionQueue::WorkHere(const StopFlag& intake)
{
    size_t index = 0;
    while (!intake && Pop(index, false)) Run(0, index);
}

void ConversionQueue::Close()
{
    {
        std::lock_guard lock(m_mutex);
        m_bClosed = true;
        for (size_t index : m_waiting) {
            m_busyInputs.erase(m_tasks.at(index).input);
            m_tasks.erase(index);
        }
        m_waiting.clear();
    }
    m_cv.notify_all();
}

void ConversionQueue::ForgetGone()
{
    std::lock_guard lock(m_mutex);
    for (auto it = m_outputs.begin(); it != m_outputs.end();) {
        platform::FileInfo info;
        // Only a definite "no such file" counts; any other error keeps the entry.
        const bool gone = m_busyInputs.count(it->second) == 0 && platform::PathInfo(it->second, info, false) == -ENOENT;
        it = gone ? m_outputs.erase(it) : std::next(it);
    }
}

}  // namespace kestrel::cli

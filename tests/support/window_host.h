// A job host that plays the window: chosen paths, the two Convert buttons, message boxes that the
// "user" closes at once, status lines named by the window's control ids, and a log of it all in order.
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "ui/job_host.h"

namespace kestrel::test {

// Plays the window's side of a job: a test sets the paths, the job reads them and reports through
// the overridden calls, and the test reads back what was kept. One mutex guards all the state, so
// the job thread and the test thread may call in at the same time. Path reads, button changes,
// messages and status texts also leave a line in one shared log, which keeps their order across
// kinds. The getters return copies, which later calls do not change.
class WindowHost : public JobHost {
public:
    static constexpr int kFileStatus = 1008;
    static constexpr int kFolderStatus = 1009;

    void SetInput(JobMode mode, const std::string& text)
    {
        std::lock_guard lock(m_mutex);
        m_inputs[mode] = text;
    }
    void SetOutputFolder(JobMode mode, const std::string& text)
    {
        std::lock_guard lock(m_mutex);
        m_outputs[mode] = text;
    }
    std::string InputPath(JobMode mode) override
    {
        std::lock_guard lock(m_mutex);
        m_log.push_back("read input " + std::to_string(static_cast<int>(mode)));
        // A mode with no path set gives an empty string: operator[] adds the missing entry.
        return m_inputs[mode];
    }
    std::string OutputFolder(JobMode mode) override
    {
        std::lock_guard lock(m_mutex);
        m_log.push_back("read output " + std::to_string(static_cast<int>(mode)));
        return m_outputs[mode];
    }
    void EnableConvertButtons(bool enable) override
    {
        std::lock_guard lock(m_mutex);
        m_bButtons = enable;
        m_log.push_back(enable ? "enable" : "disable");
    }
    void ShowMessage(const std::string& text, const std::string& caption) override
    {
        std::lock_guard lock(m_mutex);
        m_messages.push_back(caption + "|" + text);
        m_log.push_back("message " + text);
    }
    void SetStatusText(int mode, const std::string& text) override
    {
        std::function<void()> hook;
        {
            std::lock_guard lock(m_mutex);
            // Mode 0 is kept under 1008, any other value under 1009: (0, "done") becomes "1008
            // done", while the log gets only "status 0".
            m_statuses.push_back(std::to_string(mode == 0 ? kFileStatus : kFolderStatus) + " " + text);
            m_log.push_back("status " + std::to_string(mode));
            hook = m_onStatus;
        }
        // Called from a copy after the lock is released: one thread cannot take a std::mutex
        // twice, so a hook that calls Statuses() or Log() would hang under it.
        if (hook) hook();
    }
    // Outcomes go to their own list with no log line, so Log() does not show when one came.
    void OnOutcome(const ConversionOutcome& outcome) override
    {
        std::lock_guard lock(m_mutex);
        m_outcomes.push_back(outcome);
    }

    // Runs on the job thread at every status text, as a window reacting to it would.
    void OnStatus(std::function<void()> hook)
    {
        std::lock_guard lock(m_mutex);
        // Replaces the hook set before; an empty function turns it off.
        m_onStatus = std::move(hook);
    }

    bool ButtonsEnabled()
    {
        std::lock_guard lock(m_mutex);
        return m_bButtons;
    }
    std::vector<std::string> Statuses()
    {
        std::lock_guard lock(m_mutex);
        return m_statuses;
    }
    std::vector<std::string> Messages()
    {
        std::lock_guard lock(m_mutex);
        return m_messages;
    }
    std::vector<std::string> Log()
    {
        std::lock_guard lock(m_mutex);
        return m_log;
    }
    std::vector<ConversionOutcome> Outcomes()
    {
        std::lock_guard lock(m_mutex);
        return m_outcomes;
    }

private:
    std::mutex m_mutex;
    std::map<JobMode, std::string> m_inputs;
    std::map<JobMode, std::string> m_outputs;
    bool m_bButtons = true;
    std::vector<std::string> m_messages;
    std::vector<std::string> m_statuses;
    std::vector<std::string> m_log;
    std::vector<ConversionOutcome> m_outcomes;
    std::function<void()> m_onStatus;
};

}  // namespace kestrel::test

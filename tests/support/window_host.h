// A job host that plays the window: edits with texts, two buttons, message boxes that the "user"
// closes at once, and a log of everything in order.
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "convert/job_host.h"

namespace kestrel::test {

class WindowHost : public JobHost {
public:
    WindowHost() { m_buttons[IDC_CONVERT_FILE] = m_buttons[IDC_CONVERT_FOLDER] = true; }

    void SetEdit(int id, const std::string& text)
    {
        std::lock_guard lock(m_mutex);
        m_edits[id] = text;
    }
    std::string EditText(int id) override
    {
        std::lock_guard lock(m_mutex);
        m_log.push_back("read " + std::to_string(id));
        return m_edits[id];
    }
    void EnableButton(int id, bool enable) override
    {
        std::lock_guard lock(m_mutex);
        m_buttons[id] = enable;
        m_log.push_back((enable ? "enable " : "disable ") + std::to_string(id));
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
            m_statuses.push_back(std::to_string(mode == 0 ? IDC_FILE_STATUS : IDC_FOLDER_STATUS) + " " + text);
            m_log.push_back("status " + std::to_string(mode));
            hook = m_onStatus;
        }
        if (hook) hook();
    }
    void OnOutcome(const ConversionOutcome& outcome) override
    {
        std::lock_guard lock(m_mutex);
        m_outcomes.push_back(outcome);
    }

    // Runs on the job thread at every status text, as a window reacting to it would.
    void OnStatus(std::function<void()> hook)
    {
        std::lock_guard lock(m_mutex);
        m_onStatus = std::move(hook);
    }

    bool Button(int id)
    {
        std::lock_guard lock(m_mutex);
        return m_buttons[id];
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
    std::map<int, std::string> m_edits;
    std::map<int, bool> m_buttons;
    std::vector<std::string> m_messages;
    std::vector<std::string> m_statuses;
    std::vector<std::string> m_log;
    std::vector<ConversionOutcome> m_outcomes;
    std::function<void()> m_onStatus;
};

}  // namespace kestrel::test

/*
 * Takes each task of a plan through a start check, prints one line for it as text or JSON, and
 * turns the plan into an exit status. CheckStart can change a task's decision to Refuse, so it has
 * to run before the line is built, and PlanStatus reads the decisions only after the loop has
 * settled them all.
 */
#include "cli/dry_run.h"

#include <cerrno>
#include <cstdio>

#include "cli/console.h"
#include "cli/i18n.h"
#include "cli/info_facts.h"
#include "cli/json.h"
#include "common/text.h"

namespace kestrel::cli {

namespace {

const char* DecisionText(Decision d)
{
    switch (d) {
    case Decision::Convert: return _("convert");
    case Decision::Keep: return _("keep");
    case Decision::Refuse: return _("refuse");
    case Decision::Collision: return _("collision");
    }
    return "";
}

// "a.h264 + b.h264" for a join.
std::string InputList(const Task& task)
{
    std::string text = task.input;
    for (const std::string& j : task.joined) text += " + " + j;
    return text;
}

}  // namespace

void CheckStart(Task& task)
{
    // A task already kept, refused or in collision keeps the decision and reason it has.
    if (!task.Converts()) return;
    std::string why = RefusalAtStart(task.input);
    // Stops at the first recording that gives a reason, so a join is refused as a whole, for its
    // earliest bad part.
    for (size_t i = 0; why.empty() && i < task.joined.size(); ++i) why = RefusalAtStart(task.joined[i]);
    if (why.empty()) return;
    task.decision = Decision::Refuse;
    task.reason = why;
}

std::string PlanText(const Task& task)
{
    std::string text = InputList(task) + " -> " + task.output + ": " + DecisionText(task.decision);
    return task.reason.empty() ? text : text + ": " + task.reason;
}

std::string PlanJson(const Task& task)
{
    Json j = JsonObject("plan");
    SetPath(j, "input", task.input);
    SetPath(j, "output", task.output);
    // Only a join has "inputs", which repeats the first recording: a.h264 joined with b.h264 gives
    // a.h264 as "input" and both, in that order, as "inputs".
    if (!task.joined.empty()) {
        Json inputs = Json::array({task.input});
        for (const std::string& path : task.joined) inputs.push_back(path);
        j["inputs"] = std::move(inputs);
    }
    j["decision"] = DecisionName(task.decision);
    j["reason"] = task.reason.empty() ? Json(nullptr) : Json(task.reason);
    return JsonText(j);
}

int PlanStatus(const Plan& plan)
{
    // Keep does not count as a failure, while a folder error gives 1 even if no task is refused.
    for (const Task& t : plan.tasks)
        if (t.decision == Decision::Refuse || t.decision == Decision::Collision) return 1;
    return plan.folderErrors.empty() ? 0 : 1;
}

int RunDryRun(Plan& plan, const Options& options)
{
    for (Task& task : plan.tasks) {
        CheckStart(task);
        const std::string line = options.json ? PlanJson(task) : PlanText(task);
        if (std::printf("%s\n", TerminalSafe(line).c_str()) < 0) NoteWriteFailure(errno);
    }
    return PlanStatus(plan);
}

}  // namespace kestrel::cli

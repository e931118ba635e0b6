/*
 * Splits a path into components, asks the platform code about each and words the first problem
 * found as a message; an empty string means no problem. The two callers differ in what a problem
 * does: in the options it stops the check with an error, in the plan it refuses that one task and
 * the others go on.
 */
#include "cli/forbidden_names.h"

#include <cctype>

#include "cli/i18n.h"
#include "platform/paths.h"

namespace kestrel::cli {

namespace {

std::string ComponentProblem(const std::string& path, const std::string& component)
{
    const platform::NameCheck check = platform::WindowsNameProblem(component);
    switch (check.problem) {
    case platform::NameProblem::None: return "";
    case platform::NameProblem::Character:
        // Without the cast, a signed char would make bytes from 0x80 up negative, and they would
        // pass for control characters.
        if (static_cast<unsigned char>(check.character) < 0x20)
            return Fmt(_("{1}: Windows cannot hold the name '{2}': control characters are not allowed in names"),
                       {path, component});
        return Fmt(_("{1}: Windows cannot hold the name '{2}': the character '{3}' is not allowed in names"),
                   {path, component, std::string(1, check.character)});
    case platform::NameProblem::TrailingDotOrSpace:
        return Fmt(_("{1}: Windows cannot hold the name '{2}': a name cannot end with a dot or a space"), {path, component});
    case platform::NameProblem::DeviceName: {
        // The device is what stands before the first dot, less trailing spaces, in capitals: "con
        // .txt" gives "con ", then "con", then "CON".
        std::string device = component.substr(0, component.find('.'));
        while (!device.empty() && device.back() == ' ') device.pop_back();
        for (char& c : device) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return Fmt(_("{1}: Windows cannot hold the name '{2}': {3} is the name of a device"), {path, component, device});
    }
    }
    return "";
}

}  // namespace

std::string WindowsPathProblem(const std::string& path)
{
    for (const std::string& component : platform::WindowsComponents(path)) {
        const std::string problem = ComponentProblem(path, component);
        if (!problem.empty()) return problem;
    }
    return "";
}

bool CheckWindowsNames(const Options& options, std::string& error)
{
    for (const std::string* path : {&options.outputDir, &options.outputFile, &options.joinOutput, &options.thumbnailDir}) {
        if (path->empty()) continue;
        // Overwritten for each path that is set, so error ends up empty when the last one checked
        // is accepted.
        error = WindowsPathProblem(*path);
        if (!error.empty()) return false;
    }
    return true;
}

void RefuseWindowsForbiddenNames(Plan& plan)
{
    for (Task& task : plan.tasks) {
        // Leaves the reason of a task that was already decided against untouched.
        if (!task.Converts()) continue;
        const std::string problem = WindowsPathProblem(task.outName);
        if (problem.empty()) continue;
        task.decision = Decision::Refuse;
        task.reason = Fmt(_("its MP4's name cannot be written: {1}"), {problem});
    }
}

}  // namespace kestrel::cli

// Path texts of the command line, which are UTF-8 on both systems: where a name ends, joining a
// folder and a name, and the names Windows cannot hold.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace kestrel::platform {

// '/', and on Windows '\\' too.
bool IsSeparator(char c);
// The position of the last separator in path, or std::string::npos; on Windows a drive's colon
// ("C:name") counts as one.
size_t LastSeparator(const std::string& path);
// What follows the last separator ("" after a trailing one), as std::filesystem's filename().
std::string BaseName(const std::string& path);
// name inside folder; name alone when folder is empty. On Windows with the separator the folder
// uses, none after one that ends it or after a drive ("C:").
std::string JoinPath(const std::string& folder, const std::string& name);

// Whether the names written here have to follow Windows' rules (on Windows).
bool WindowsNamesOnly();

// What keeps Windows from holding one component of a path.
enum class NameProblem { None, Character, TrailingDotOrSpace, DeviceName };
struct NameCheck {
    NameProblem problem = NameProblem::None;
    char character = 0;  // the character refused, for NameProblem::Character
};
NameCheck WindowsNameProblem(const std::string& component);
// The components of path that are names ('/' and '\\' both separate), without a drive ("C:") or
// the "\\?\", "\\.\" and "\\server\share" prefixes; "." and ".." left out.
std::vector<std::string> WindowsComponents(const std::string& path);

}  // namespace kestrel::platform

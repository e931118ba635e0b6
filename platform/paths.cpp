/*
 * Splits and joins UTF-8 path texts byte by byte, and finds what in a name Windows cannot hold.
 * The #ifdef fixes IsSeparator for the system built for; LastSeparator asks it, and BaseName and
 * JoinPath build on these, so their results differ between systems. WindowsNameProblem and
 * WindowsComponents apply Windows' rules on both. Nothing here touches the file system or keeps
 * state.
 */
#include "platform/paths.h"

#include <algorithm>
#include <cctype>
#include <string_view>

namespace kestrel::platform {

#ifdef _WIN32
bool IsSeparator(char c) { return c == '/' || c == '\\'; }
bool WindowsNamesOnly() { return true; }
#else
bool IsSeparator(char c) { return c == '/'; }
bool WindowsNamesOnly() { return false; }
#endif

size_t LastSeparator(const std::string& path)
{
    for (size_t i = path.size(); i > 0; --i)
        if (IsSeparator(path[i - 1])) return i - 1;
    // "C:name" names name in the drive's current folder.
    if (IsSeparator('\\') && path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0])))
        return 1;
    return std::string::npos;
}

std::string BaseName(const std::string& path)
{
    const size_t at = LastSeparator(path);
    return at == std::string::npos ? path : path.substr(at + 1);
}

std::string JoinPath(const std::string& folder, const std::string& name)
{
    if (folder.empty()) return name;
    // A backslash separates only on Windows, so this asks which system it is.
    if (!IsSeparator('\\')) return folder + "/" + name;
    // "C:" plus "a" must stay "C:a", in the drive's current folder; "C:\a" would be in its root.
    if (IsSeparator(folder.back()) || LastSeparator(folder) == folder.size() - 1) return folder + name;
    // The separator the folder already uses, so that a path shown reads as the user wrote it.
    return folder + (folder.find('/') == std::string::npos ? '\\' : '/') + name;
}

NameCheck WindowsNameProblem(const std::string& component)
{
    for (char c : component) {
        const auto b = static_cast<unsigned char>(c);
        // Compared unsigned: where char is signed, the bytes of a non-ASCII UTF-8 character are
        // negative and would pass for control characters.
        if (b < 0x20 || std::string_view("<>:\"|?*").find(c) != std::string_view::npos) return {NameProblem::Character, c};
    }
    if (!component.empty() && (component.back() == '.' || component.back() == ' ') && component != "." && component != "..")
        return {NameProblem::TrailingDotOrSpace, 0};
    // The devices are reserved with any extension, and with spaces before it.
    std::string stem = component.substr(0, component.find('.'));
    while (!stem.empty() && stem.back() == ' ') stem.pop_back();
    for (char& c : stem) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    static const char* const kDevices[] = {"CON", "PRN", "AUX", "NUL"};
    bool device = std::find_if(std::begin(kDevices), std::end(kDevices), [&](const char* d) { return stem == d; }) !=
                  std::end(kDevices);
    // The length keeps "COM10" allowed, while "com1 .txt" is cut to "com1", raised to "COM1" and
    // refused.
    if (stem.size() == 4 && (stem.rfind("COM", 0) == 0 || stem.rfind("LPT", 0) == 0) && stem[3] >= '1' && stem[3] <= '9')
        device = true;
    return device ? NameCheck{NameProblem::DeviceName, 0} : NameCheck{};
}

std::vector<std::string> WindowsComponents(const std::string& path)
{
    const auto sep = [](char c) { return c == '/' || c == '\\'; };
    size_t at = 0;
    // Tested before the server form, which also begins with two separators and would take the "?"
    // for a server's name.
    if (path.size() >= 4 && sep(path[0]) && sep(path[1]) && (path[2] == '?' || path[2] == '.') && sep(path[3])) {
        at = 4;
    } else if (path.size() >= 2 && sep(path[0]) && sep(path[1])) {
        // \\server\share: both belong to the prefix.
        at = 2;
        for (int part = 0; part < 2 && at < path.size(); ++part) {
            while (at < path.size() && !sep(path[at])) ++at;
            if (at < path.size()) ++at;
        }
    }
    // Also reached after a prefix: "\\?\C:\a\.\b" skips 4, then the drive, and gives "a" and "b".
    if (path.size() >= at + 2 && path[at + 1] == ':' && std::isalpha(static_cast<unsigned char>(path[at]))) at += 2;
    std::vector<std::string> components;
    while (at < path.size()) {
        size_t end = at;
        while (end < path.size() && !sep(path[end])) ++end;
        const std::string part = path.substr(at, end - at);
        if (!part.empty() && part != "." && part != "..") components.push_back(part);
        at = end + 1;
    }
    return components;
}

}  // namespace kestrel::platform

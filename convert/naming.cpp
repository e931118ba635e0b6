#include "convert/naming.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "platform/paths.h"

namespace kestrel {

namespace {

constexpr char kExt[] = ".h264";
constexpr size_t kExtLen = sizeof kExt - 1;

bool IsSeparator(char c) { return c == '/'; }

size_t FindNoCase(const std::string& text, const char* needle, size_t len)
{
    if (text.size() < len) return std::string::npos;
    for (size_t i = 0; i + len <= text.size(); ++i) {
        size_t k = 0;
        while (k < len && std::tolower(static_cast<unsigned char>(text[i + k])) == needle[k]) ++k;
        if (k == len) return i;
    }
    return std::string::npos;
}

// The base name ends at the path's first ".h264" when that lies within it. Otherwise (a name
// without it, or one found in a folder name) the first ".h264" of the name in any case, then the
// name's last extension, then the whole name.
std::string BaseNameOf(const std::string& path, size_t start)
{
    const size_t first = path.find(kExt);
    if (first != std::string::npos && first >= start) return path.substr(start, first - start);
    const std::string name = path.substr(start);
    size_t end = FindNoCase(name, kExt, kExtLen);
    if (end == std::string::npos) {
        end = name.rfind('.');
        if (end == 0 || end == std::string::npos) end = name.size();
    }
    return name.substr(0, end);
}

}  // namespace

RecordingNames DeriveNames(const std::string& inputPath, const std::string& outputFolder)
{
    size_t start = 0;
    for (size_t i = inputPath.size(); i-- > 1;) {
        if (IsSeparator(inputPath[i])) {
            start = i + 1;
            break;
        }
    }
    RecordingNames names;
    names.baseName = BaseNameOf(inputPath, start);
    names.fileName = platform::BaseName(inputPath);
    names.inName = names.baseName + kExt;
    names.outName = names.baseName + ".mp4";
    if (outputFolder.empty())
        names.outputPath = inputPath.substr(0, start) + names.outName;
    else
        names.outputPath = outputFolder + "/" + names.outName;
    return names;
}

std::string CutDisplayName(const std::string& text)
{
    size_t n = std::min(text.size(), static_cast<size_t>(DISPLAY_NAME_SIZE - 1));
    // Step back over UTF-8 continuation bytes so no character is cut in half.
    if (n < text.size())
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    return text.substr(0, n);
}

void CopyDisplayName(char (&field)[DISPLAY_NAME_SIZE], const std::string& text)
{
    std::memset(field, 0, sizeof field);
    const std::string cut = CutDisplayName(text);
    std::memcpy(field, cut.data(), cut.size());
}

}  // namespace kestrel

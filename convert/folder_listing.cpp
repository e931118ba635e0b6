/*
 * Lists one folder without descending into its subfolders, filters the entries by name and kind,
 * and sorts what is left, so the result does not depend on the file system's own order.
 */
#include "convert/folder_listing.h"

#include <algorithm>
#include <filesystem>

#include "common/text.h"
#include "platform/files.h"

namespace kestrel {

bool IsRecordingFileName(const std::string& name) { return name != "." && name != ".." && EndsWithInAnyCase(name, ".h264"); }

bool RecordingNameLess(const std::string& a, const std::string& b)
{
    // ASCII capitals whatever the locale, not small letters, so that '_' sorts after the letters
    // as it does there.
    const auto upper = [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u >= 'a' && u <= 'z' ? u - ('a' - 'A') : u;
    };
    const auto folded = [&](char x, char y) { return upper(x) < upper(y); };
    if (std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), folded)) return true;
    if (std::lexicographical_compare(b.begin(), b.end(), a.begin(), a.end(), folded)) return false;
    // Only names equal but for ASCII case get here: "A.h264" goes before "a.h264" (65 < 97), so
    // different names never tie.
    return a < b;
}

std::vector<std::string> FindRecordings(const std::string& folder, std::error_code* error)
{
    std::vector<std::string> names;
    std::error_code ec;
    std::filesystem::directory_iterator it(platform::FsPath(folder), ec);
    for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        std::string name = platform::Utf8(it->path().filename());
        if (!IsRecordingFileName(name)) continue;
        // Kept apart from ec, so an entry whose kind cannot be read neither ends the loop nor
        // reaches the caller; is_directory then returns false and the name stays listed.
        std::error_code kindError;
        if (it->is_directory(kindError)) continue;
        names.push_back(std::move(name));
    }
    if (error != nullptr) *error = ec;
    std::sort(names.begin(), names.end(), RecordingNameLess);
    return names;
}

}  // namespace kestrel

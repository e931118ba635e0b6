/*
 * Writes a list of recordings as checksum lines and reads such text back. An empty hash in memory
 * and the word UNHASHED in the text stand for each other, so both directions have to agree on it.
 */
#include "mp4out/source_tag.h"

#include "common/sha256.h"

namespace kestrel {

std::string SourceTagText(const std::vector<SourceEntry>& sources)
{
    std::string text;
    for (const SourceEntry& s : sources) {
        if (!text.empty()) text += '\n';
        text += Sha256sumLine(s.sha256.empty() ? UNHASHED : s.sha256, s.name);
    }
    return text;
}

std::vector<SourceEntry> ParseSourceTag(const std::string& text)
{
    std::vector<SourceEntry> sources;
    size_t from = 0;
    // With <= a text ending in a newline still hands its empty last line to ParseChecksumLine.
    while (from <= text.size()) {
        size_t to = text.find('\n', from);
        if (to == std::string::npos) to = text.size();
        const std::string line = text.substr(from, to - from);
        SourceEntry entry;
        if (!ParseChecksumLine(line, entry.sha256, entry.name)) return {};
        if (entry.sha256 == UNHASHED) entry.sha256.clear();
        else if (!IsSha256Hex(entry.sha256)) return {};
        sources.push_back(std::move(entry));
        from = to + 1;
    }
    return sources;
}

}  // namespace kestrel

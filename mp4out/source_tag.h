// The recordings an MP4 was converted from, named in its metadata so that an MP4 handed on alone
// still says where it came from: the "description" tag (players show it; the "comment" is the
// incomplete mark's), one line per recording in sha256sum's form, "<sha256>  <name>", with its last
// path component for the name, or "unhashed" for the hash when its bytes could not all be read.
#pragma once

#include <string>
#include <vector>

namespace kestrel {

inline constexpr char SOURCE_TAG_KEY[] = "description";
inline constexpr char UNHASHED[] = "unhashed";

struct SourceEntry {
    std::string name;    // the last component of the recording's path
    std::string sha256;  // hex; empty when unknown
};

std::string SourceTagText(const std::vector<SourceEntry>& sources);
// The entries of a tag's text; empty when it is not of that form.
std::vector<SourceEntry> ParseSourceTag(const std::string& text);

}  // namespace kestrel

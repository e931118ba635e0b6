// A reader of GNU message catalogues (.mo), for where there is no libintl: the file comes from
// outside, so every offset and length in it is checked against its size before it is used.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

namespace kestrel::platform {

class MoFile {
public:
    // Takes the catalogue's bytes; false, and no translation at all, when they are not one.
    bool Load(std::string bytes);
    bool Loaded() const { return !m_texts.empty(); }

    // The translation of msgid, or null where the catalogue has none.
    const char* Find(const char* msgid) const;
    // The form for n of a count's message (msgid singular), or null where the catalogue has none.
    const char* FindPlural(const char* singular, uint64_t n) const;

private:
    // Each translation; a plural entry's forms one after the other, each ended by NUL.
    std::unordered_map<std::string, std::string> m_texts;
    int m_nPlurals = 2;
};

}  // namespace kestrel::platform

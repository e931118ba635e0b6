#include "platform/mo_file.h"

#include <cstdlib>
#include <cstring>

namespace kestrel::platform {

namespace {

constexpr uint32_t kMagic = 0x950412de;
constexpr uint32_t kSwappedMagic = 0xde120495;

uint32_t Word(const std::string& bytes, uint64_t at, bool swapped)
{
    uint32_t v = 0;
    std::memcpy(&v, bytes.data() + at, 4);
    return swapped ? __builtin_bswap32(v) : v;
}

// The string a table entry at entry points to: its length, then its offset; false when any of it
// lies outside the file or the string has no NUL after it.
bool Entry(const std::string& bytes, uint64_t entry, bool swapped, std::string& text)
{
    if (entry + 8 > bytes.size()) return false;
    const uint64_t length = Word(bytes, entry, swapped);
    const uint64_t offset = Word(bytes, entry + 4, swapped);
    if (offset > bytes.size() || length >= bytes.size() - offset || bytes[offset + length] != '\0') return false;
    text.assign(bytes, offset, length);
    return true;
}

}  // namespace

bool MoFile::Load(std::string bytes)
{
    m_texts.clear();
    m_nPlurals = 2;
    if (bytes.size() < 28) return false;
    uint32_t magic = 0;
    std::memcpy(&magic, bytes.data(), 4);
    if (magic != kMagic && magic != kSwappedMagic) return false;
    const bool swapped = magic == kSwappedMagic;
    const uint64_t count = Word(bytes, 8, swapped);
    const uint64_t originals = Word(bytes, 12, swapped);
    const uint64_t translations = Word(bytes, 16, swapped);
    if (count > bytes.size() / 8 || originals + count * 8 > bytes.size() || translations + count * 8 > bytes.size())
        return false;
    std::unordered_map<std::string, std::string> texts;
    for (uint64_t i = 0; i < count; ++i) {
        std::string original, translation;
        if (!Entry(bytes, originals + i * 8, swapped, original) || !Entry(bytes, translations + i * 8, swapped, translation))
            return false;
        // A plural entry's key is its singular; the plural follows it after a NUL.
        original.resize(std::strlen(original.c_str()));
        if (original.empty()) {
            // The header: "Plural-Forms: nplurals=N; ..." says how many forms the counts have.
            const size_t at = translation.find("nplurals=");
            if (at != std::string::npos) m_nPlurals = std::atoi(translation.c_str() + at + 9);
            continue;
        }
        texts.emplace(std::move(original), std::move(translation));
    }
    m_texts = std::move(texts);
    return true;
}

const char* MoFile::Find(const char* msgid) const
{
    const auto it = m_texts.find(msgid);
    return it == m_texts.end() || it->second.empty() ? nullptr : it->second.c_str();
}

const char* MoFile::FindPlural(const char* singular, uint64_t n) const
{
    const auto it = m_texts.find(singular);
    if (it == m_texts.end()) return nullptr;
    // The languages of the catalogues have one form (Chinese) or two (English's rule); others
    // take their first form.
    size_t form = m_nPlurals == 2 && n != 1 ? 1 : 0;
    const std::string& forms = it->second;
    size_t at = 0;
    for (; form > 0; --form) {
        at = forms.find('\0', at);
        if (at == std::string::npos) return nullptr;
        ++at;
    }
    return at < forms.size() ? forms.c_str() + at : nullptr;
}

}  // namespace kestrel::platform

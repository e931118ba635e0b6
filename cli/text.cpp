/*
 * Turns byte strings that may not be valid UTF-8 into forms fit for a terminal, for JSON or for a
 * given number of columns. Decode reads one character at a time, and a length of 0 marks a byte
 * that is not UTF-8. The escaping and measuring loops then handle that one byte alone and go on at
 * the next, so they always advance. Widths come from Columns, and Elide combines measuring with
 * cutting.
 */
#include "cli/text.h"

#include <cstdint>
#include <cstdio>

namespace kestrel::cli {

namespace {

// One UTF-8 character at text[at]: its code point and length, or length 0 when the bytes there
// are not UTF-8 (overlong forms and surrogates included).
struct Char {
    uint32_t cp = 0;
    size_t len = 0;
};

// at must be below text.size(). min is the smallest code point that needs the length, so C0 AF,
// which gives 0x2F in two bytes, is refused because 0x2F < 0x80.
Char Decode(const std::string& text, size_t at)
{
    const auto b0 = static_cast<unsigned char>(text[at]);
    if (b0 < 0x80) return {b0, 1};
    size_t len = 0;
    uint32_t cp = 0;
    uint32_t min = 0;
    if ((b0 & 0xE0) == 0xC0) {
        len = 2, cp = b0 & 0x1Fu, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3, cp = b0 & 0x0Fu, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4, cp = b0 & 0x07u, min = 0x10000;
    } else {
        return {};
    }
    if (at + len > text.size()) return {};
    for (size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(text[at + k]);
        if ((b & 0xC0) != 0x80) return {};
        // Each continuation byte adds six bits: C3 A9 gives 0x03, then 0x03 << 6 | 0x29 = 0xE9.
        cp = cp << 6 | (b & 0x3Fu);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {};
    return {cp, len};
}

bool IsControl(uint32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp < 0xA0); }

const char* NamedEscape(uint32_t cp)
{
    switch (cp) {
    case '\a': return "\\a";
    case '\b': return "\\b";
    case '\t': return "\\t";
    case '\n': return "\\n";
    case '\v': return "\\v";
    case '\f': return "\\f";
    case '\r': return "\\r";
    default: return nullptr;
    }
}

std::string HexEscape(const char* format, unsigned value)
{
    char buf[12];
    std::snprintf(buf, sizeof buf, format, value);
    return buf;
}

// East Asian Wide and Fullwidth ranges, the ones names from recorders use.
bool IsWide(uint32_t cp)
{
    static constexpr uint32_t kRanges[][2] = {
        {0x1100, 0x115F},   {0x2E80, 0x303E},   {0x3041, 0x33FF},   {0x3400, 0x4DBF}, {0x4E00, 0x9FFF},
        {0xA000, 0xA4CF},   {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},   {0xFE30, 0xFE4F}, {0xFF00, 0xFF60},
        {0xFFE0, 0xFFE6},   {0x1F300, 0x1F64F}, {0x1F900, 0x1F9FF}, {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD},
    };
    for (const auto& r : kRanges)
        if (cp >= r[0] && cp <= r[1]) return true;
    return false;
}

bool IsZeroWidth(uint32_t cp)
{
    return (cp >= 0x0300 && cp <= 0x036F) || (cp >= 0x200B && cp <= 0x200F) || (cp >= 0xFE00 && cp <= 0xFE0F) ||
           (cp >= 0x20D0 && cp <= 0x20FF);
}

size_t Columns(uint32_t cp)
{
    if (IsZeroWidth(cp)) return 0;
    return IsWide(cp) ? 2 : 1;
}

}  // namespace

// Characters that are not controls pass unchanged, a backslash included, so the result is for
// reading and cannot be turned back reliably.
std::string TerminalSafe(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        const Char c = Decode(text, at);
        if (c.len == 0) {
            out += HexEscape("\\x%02x", static_cast<unsigned char>(text[at]));
            ++at;
            continue;
        }
        if (!IsControl(c.cp)) {
            out.append(text, at, c.len);
        } else if (const char* named = NamedEscape(c.cp)) {
            out += named;
        } else {
            // A C1 control is shown by its bytes, as it came.
            for (size_t k = 0; k < c.len; ++k) out += HexEscape("\\x%02x", static_cast<unsigned char>(text[at + k]));
        }
        at += c.len;
    }
    return out;
}

std::string JsonString(const std::string& text)
{
    std::string out = "\"";
    for (size_t at = 0; at < text.size();) {
        const Char c = Decode(text, at);
        if (c.len == 0) {
            // One U+FFFD stands for each bad byte; JsonPathField adds the hex form because this
            // loses the byte.
            out += "\xEF\xBF\xBD";
            ++at;
            continue;
        }
        if (c.cp == '"' || c.cp == '\\') {
            out += '\\';
            out += static_cast<char>(c.cp);
        } else if (c.cp == '\n') {
            out += "\\n";
        } else if (c.cp == '\t') {
            out += "\\t";
        } else if (c.cp == '\r') {
            out += "\\r";
        } else if (IsControl(c.cp)) {
            out += HexEscape("\\u%04x", c.cp);
        } else {
            out.append(text, at, c.len);
        }
        at += c.len;
    }
    return out + "\"";
}

bool IsUtf8(const std::string& text)
{
    for (size_t at = 0; at < text.size();) {
        const Char c = Decode(text, at);
        if (c.len == 0) return false;
        at += c.len;
    }
    return true;
}

std::string Hex(const std::string& bytes)
{
    std::string out;
    // unsigned char keeps high bytes from being sign-extended: E9 gives e9.
    for (unsigned char b : bytes) out += HexEscape("%02x", b);
    return out;
}

// The result begins with a comma, so a field must already stand before it, and key is written
// unescaped. For the bytes 61 FF the _hex field holds 61ff.
std::string JsonPathField(const char* key, const std::string& path)
{
    std::string out = std::string(",\"") + key + "\":" + JsonString(path);
    if (!IsUtf8(path)) out += std::string(",\"") + key + "_hex\":\"" + Hex(path) + "\"";
    return out;
}

size_t DisplayWidth(const std::string& text)
{
    size_t width = 0;
    for (size_t at = 0; at < text.size();) {
        const Char c = Decode(text, at);
        // A bad byte counts as one column, the same as in CutToColumns, so Elide's two steps
        // agree.
        width += c.len == 0 ? 1 : Columns(c.cp);
        at += c.len == 0 ? 1 : c.len;
    }
    return width;
}

std::string CutToColumns(const std::string& text, size_t columns)
{
    size_t width = 0;
    size_t at = 0;
    while (at < text.size()) {
        const Char c = Decode(text, at);
        const size_t len = c.len == 0 ? 1 : c.len;
        const size_t w = c.len == 0 ? 1 : Columns(c.cp);
        // A wide character is not split: with one column left it is dropped and the result is a
        // column short. Zero-width marks after the last character that fits are still taken.
        if (width + w > columns) break;
        width += w;
        at += len;
    }
    return text.substr(0, at);
}

std::string Elide(const std::string& text, size_t columns)
{
    if (DisplayWidth(text) <= columns) return text;
    // There is no room for text beside the dots: 2 columns give two dots. Otherwise 10 columns
    // hold up to 7 of text and three dots.
    if (columns < 3) return CutToColumns("...", columns);
    return CutToColumns(text, columns - 3) + "...";
}

}  // namespace kestrel::cli

/*
 * Makes text fit for display: escapes control characters, measures and cuts by terminal columns,
 * and writes times as clock text. The functions that walk UTF-8 step through Decode, and bytes
 * that are not UTF-8 are handled one at a time, so a walk goes on past them, except in IsUtf8,
 * which stops there. Widths are counted on the text as given, so text must be escaped before it is
 * measured for the escapes to count.
 */
#include "common/text.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <utf8proc.h>

namespace kestrel {

namespace {

// One UTF-8 character at text[at]: its code point and length, or length 0 when the bytes there
// are not UTF-8 (overlong forms, surrogates and a character cut short included), as libutf8proc
// decodes it.
struct Char {
    uint32_t cp = 0;
    // Zero marks a failed decode; cp cannot, since a null byte decodes as code point 0 with length
    // 1.
    size_t len = 0;
};

Char Decode(const std::string& text, size_t at)
{
    utf8proc_int32_t cp = -1;
    const utf8proc_ssize_t len = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + at),
                                                  static_cast<utf8proc_ssize_t>(text.size() - at), &cp);
    if (len <= 0 || cp < 0) return {};
    return {static_cast<uint32_t>(cp), static_cast<size_t>(len)};
}

// The C0 controls, DEL (0x7F) and the C1 controls up to 0x9F.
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
    // Room for the longest result used here, "\xff" and its terminating null.
    char buf[12];
    std::snprintf(buf, sizeof buf, format, value);
    return buf;
}

size_t Columns(uint32_t cp)
{
    const int width = utf8proc_charwidth(static_cast<utf8proc_int32_t>(cp));
    // Combining marks and other characters without a width of their own count as 0, wide ones as
    // 2.
    return width > 0 ? static_cast<size_t>(width) : 0;
}

}  // namespace

std::string TerminalSafe(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        const Char c = Decode(text, at);
        if (c.len == 0) {
            // Only this byte is escaped; decoding resumes at the next, so valid characters after
            // it survive.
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
    for (unsigned char b : bytes) out += HexEscape("%02x", b);
    return out;
}

size_t DisplayWidth(const std::string& text)
{
    size_t width = 0;
    for (size_t at = 0; at < text.size();) {
        const Char c = Decode(text, at);
        // A byte that is not UTF-8 counts as one column.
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
        // A wide character that would cross the limit is left out whole, so the result may be a
        // column short. Zero-width characters still pass once the limit is reached, which keeps
        // combining marks with their base.
        if (width + w > columns) break;
        width += w;
        at += len;
    }
    return text.substr(0, at);
}

std::string Elide(const std::string& text, size_t columns)
{
    if (DisplayWidth(text) <= columns) return text;
    // Too narrow for the dots and any text: 2 columns give "..". It also keeps columns - 3 below
    // from wrapping round.
    if (columns < 3) return CutToColumns("...", columns);
    // At 8 columns, a longer text keeps at most 5 before the dots.
    return CutToColumns(text, columns - 3) + "...";
}

bool EndsWithInAnyCase(const std::string& text, const char* tail)
{
    const size_t n = std::strlen(tail);
    // Must come before the loop, whose index would wrap for a text shorter than tail.
    if (text.size() < n) return false;
    // Only text is lowered, so tail must be given in lower case.
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(text[text.size() - n + i])) != tail[i]) return false;
    return true;
}

std::string ClockText(double seconds, ClockForm form)
{
    // Negative times show as zero, and so does NaN, because 0.0 comes first in the comparison.
    const double clamped = std::max(0.0, seconds);
    // To the nearest millisecond. With millis and no floor the seconds come from this too, so
    // 59.9996 gives "1:00.000", not "0:59" with a carry lost.
    const auto ms = static_cast<long long>(clamped * 1000 + 0.5);
    // Rounded once: a time's milliseconds, or its whole seconds.
    const long long total = form.floor ? static_cast<long long>(clamped) : form.millis ? ms / 1000 : std::llround(clamped);
    char text[48];
    // Hours appear from 3600 seconds on, or when asked for: 3599 is "59:59", or "0:59:59" with
    // hours set.
    const int n = total >= 3600 || form.hours
                      ? std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", total / 3600, total / 60 % 60, total % 60)
                      : std::snprintf(text, sizeof text, "%lld:%02lld", total / 60, total % 60);
    if (form.millis && n > 0) std::snprintf(text + n, sizeof text - static_cast<size_t>(n), ".%03lld", ms % 1000);
    return text;
}

}  // namespace kestrel

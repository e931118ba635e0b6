#include "cli/i18n.h"

#include <cstring>
#include <vector>

#include "platform/messages.h"

namespace kestrel::cli {

namespace {

constexpr const char* kDomain = "kestrel-convert";

}  // namespace

void SetUpMessages() { platform::SetUpMessages(kDomain); }

const char* Tr(const char* msgid) { return platform::Translate(kDomain, msgid); }

const char* TrN(const char* singular, const char* plural, uint64_t n)
{
    return platform::TranslatePlural(kDomain, singular, plural, n);
}

std::string Fmt(const char* format, std::initializer_list<std::string> args)
{
    const std::vector<std::string> values(args);
    std::string out;
    for (const char* p = format; *p != '\0'; ++p) {
        if (p[0] == '{' && p[1] >= '1' && p[1] <= '9' && p[2] == '}') {
            const auto index = static_cast<size_t>(p[1] - '1');
            if (index < values.size()) out += values[index];
            p += 2;
            continue;
        }
        out += *p;
    }
    return out;
}

namespace {

// The texts the core gives, as patterns: {N} stands for a value, the last one may be a core text
// itself. They follow the core's wording exactly; an unknown text passes unchanged.
constexpr const char* kCoreTexts[] = {
    N_("empty file"),
    N_("no recording given"),
    N_("out of memory"),
    N_("not a recording: bad first record header"),
    N_("not a recording: first record has no payload"),
    N_("not a recording: the first key frame's parameter sets are corrupt"),
    N_("not a recording: does not begin with a video key frame"),
    N_("a folder, not a recording"),
    N_("not a regular file (a pipe, device or socket)"),
    N_("the output path names it"),
    N_("the output path holds a recording"),
    N_("could not open the AAC encoder"),
    N_("the AAC encoder failed"),
    N_("the clip holds no video frame"),
    N_("no video frame could be written"),
    N_("a folder stands at the output name"),
    N_("the path is too long for the temporary file"),
    N_("another conversion is writing it"),
    N_("the temporary file was replaced"),
    N_("cannot open: {1}"),
    N_("cannot start a thread: {1}"),
    N_("the first key frame cannot be decoded: {1}"),
    N_("the clip starts at {1}, after the recording's end (it is {2} long)"),
    N_("the clip ends at {1}, not after it starts ({2})"),
    N_("H.265 where {1} is H.264"),
    N_("H.264 where {1} is H.265"),
    N_("pictures of {1} where {2} has {3}"),
    N_("{1} fps where {2} has {3}"),
    N_("cannot join {1}: {2}"),
    N_("could not create {1}: {2}"),
    N_("could not create {1}"),
    N_("the name is longer than {1} bytes"),
    N_("the path is longer than {1} bytes"),
    N_("read error at byte {1}: {2}"),
    N_("the recording cannot be read whole: {1}"),
};

// The values of text where it has pattern's form, in order; false where it has not.
bool Match(const char* pattern, const std::string& text, std::vector<std::string>& values)
{
    values.clear();
    size_t at = 0;
    const char* p = pattern;
    while (*p != '\0') {
        if (p[0] == '{' && p[1] >= '1' && p[1] <= '9' && p[2] == '}') {
            p += 3;
            // A value runs to where the literal text after it is next found; the last one to the end.
            const char* next = std::strstr(p, "{");
            const std::string literal = next == nullptr ? std::string(p) : std::string(p, next);
            const size_t end = literal.empty() ? text.size() : text.find(literal, at);
            if (end == std::string::npos || end == at) return false;
            values.push_back(text.substr(at, end - at));
            at = end;
            continue;
        }
        if (at >= text.size() || text[at] != *p) return false;
        ++at;
        ++p;
    }
    return at == text.size();
}

}  // namespace

std::string CoreText(const std::string& text)
{
    std::vector<std::string> values;
    for (const char* pattern : kCoreTexts) {
        const char* translated = Tr(pattern);
        if (translated == pattern || !Match(pattern, text, values)) continue;
        if (!values.empty()) values.back() = CoreText(values.back());
        std::string out = translated;
        for (size_t i = 0; i < values.size(); ++i) {
            const std::string mark = "{" + std::to_string(i + 1) + "}";
            for (size_t pos = out.find(mark); pos != std::string::npos; pos = out.find(mark, pos + values[i].size()))
                out.replace(pos, mark.size(), values[i]);
        }
        return out;
    }
    return text;
}

}  // namespace kestrel::cli

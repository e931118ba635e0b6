/*
 * Binds the program's message lookups to one domain, so that callers pass only the text, and fills
 * the values into translated formats.
 */
#include "cli/i18n.h"

#include "common/problem_words.h"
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

// The explicit vector selects the overload below; handing args on unchanged would call this one
// again without end.
std::string Fmt(const char* format, std::initializer_list<std::string> args) { return Fmt(format, std::vector<std::string>(args)); }

std::string Fmt(const char* format, const std::vector<std::string>& values) { return FillValues(format, values); }

}  // namespace kestrel::cli

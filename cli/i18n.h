// The command line's messages in the user's language: English in the source, the catalogue of
// the locale (LC_ALL, LC_MESSAGES, LANG) at run time. Status lines of the conversion are not
// among them: they are the core's own texts in every locale.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace kestrel::cli {

// Binds the catalogue and takes the locale from the environment; once, before any message.
void SetUpMessages();

// The text of msgid in the user's language.
const char* Tr(const char* msgid);
// The form of a count's message that n takes in the user's language.
const char* TrN(const char* singular, const char* plural, uint64_t n);

// A message with its values: {1}, {2}, ... replaced by args in that order, so a translation may
// put them where its language wants them.
std::string Fmt(const char* format, std::initializer_list<std::string> args);
std::string Fmt(const char* format, const std::vector<std::string>& args);

}  // namespace kestrel::cli

// xgettext's keywords: _ and N_ for texts, P_ for counts.
#define _(msgid) ::kestrel::cli::Tr(msgid)
#define N_(msgid) msgid
#define P_(singular, plural, n) ::kestrel::cli::TrN(singular, plural, n)

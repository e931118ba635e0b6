// What differs between Linux and Windows in the message catalogues: gettext on Linux; on Windows,
// the .mo file beside the program read by MoFile, its language taken from LC_ALL, LC_MESSAGES or
// LANG when set, else the user's language of the system.
#pragma once

#include <cstdint>

namespace kestrel::platform {

// Finds the catalogues of domain and takes the language; once, before any message.
void SetUpMessages(const char* domain);
// The text of msgid in the user's language; msgid itself where there is none.
const char* Translate(const char* domain, const char* msgid);
const char* TranslatePlural(const char* domain, const char* singular, const char* plural, uint64_t n);

}  // namespace kestrel::platform

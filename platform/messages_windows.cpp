#include "platform/messages.h"

#include <windows.h>

#include <cstdio>
#include <optional>
#include <string>

#include "platform/mo_file.h"
#include "platform/process.h"

namespace kestrel::platform {

namespace {

// Read once before any message and never changed after, so any thread may look up.
MoFile g_catalogue;

// The language as gettext takes it from the environment: the first of these that is set, "C"
// and "POSIX" meaning English; else the user's language of the system.
bool WantsChinese()
{
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const std::optional<std::string> value = Environment(name);
        if (value && !value->empty()) return value->rfind("zh_CN", 0) == 0;
    }
    return GetUserDefaultUILanguage() == 0x0804;
}

std::string ReadWhole(const std::string& path)
{
    std::string bytes;
    FILE* in = OpenFileForReading(path);
    if (in == nullptr) return bytes;
    char buf[65536];
    size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, in)) > 0) bytes.append(buf, n);
    std::fclose(in);
    return bytes;
}

}  // namespace

void SetUpMessages(const char* domain)
{
    if (!WantsChinese()) return;
    const std::string folder = ProgramFolder();
    if (folder.empty()) return;
    g_catalogue.Load(ReadWhole(folder + "\\locale\\zh_CN\\LC_MESSAGES\\" + domain + ".mo"));
}

const char* Translate(const char* /*domain*/, const char* msgid)
{
    const char* text = g_catalogue.Find(msgid);
    return text != nullptr ? text : msgid;
}

const char* TranslatePlural(const char* /*domain*/, const char* singular, const char* plural, uint64_t n)
{
    const char* text = g_catalogue.FindPlural(singular, n);
    return text != nullptr ? text : n == 1 ? singular : plural;
}

}  // namespace kestrel::platform

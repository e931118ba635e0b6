#include "platform/messages.h"

#include <libintl.h>

#include <clocale>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/process.h"

namespace kestrel::platform {

namespace {

// The catalogues beside a program run from its build tree, else those of the tree it is installed
// in (bin/../share/locale, wherever that tree was unpacked), else the configured folder.
std::string CatalogueFolder(const char* domain)
{
    const std::string self = ProgramFolder();
    if (!self.empty()) {
        std::error_code ec;
        const std::filesystem::path here(self);
        for (const std::filesystem::path& folder : {here / "locale", here.parent_path() / "share/locale"})
            if (std::filesystem::is_regular_file(folder / "zh_CN/LC_MESSAGES" / (std::string(domain) + ".mo"), ec))
                return folder.string();
    }
    return KESTREL_LOCALEDIR;
}

}  // namespace

void SetUpMessages(const char* domain)
{
    // Messages and the character set only: numbers in JSON and times keep their dot everywhere.
    std::setlocale(LC_CTYPE, "");
    std::setlocale(LC_MESSAGES, "");
    bindtextdomain(domain, CatalogueFolder(domain).c_str());
    bind_textdomain_codeset(domain, "UTF-8");
}

const char* Translate(const char* domain, const char* msgid) { return dgettext(domain, msgid); }

const char* TranslatePlural(const char* domain, const char* singular, const char* plural, uint64_t n)
{
    return dngettext(domain, singular, plural, static_cast<unsigned long>(n));
}

}  // namespace kestrel::platform

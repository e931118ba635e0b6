#include "cli/i18n.h"

#include <libintl.h>
#include <unistd.h>

#include <clocale>
#include <filesystem>
#include <vector>

namespace kestrel::cli {

namespace {

constexpr const char* kDomain = "kestrel-convert";

// The catalogues beside a program run from its build tree, else those of the installation.
std::string CatalogueFolder()
{
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        const std::filesystem::path beside = self.parent_path() / "locale";
        if (std::filesystem::is_directory(beside / "zh_CN", ec)) return beside.string();
    }
    return KESTREL_LOCALEDIR;
}

}  // namespace

void SetUpMessages()
{
    // Messages and the character set only: numbers in JSON and times keep their dot everywhere.
    std::setlocale(LC_CTYPE, "");
    std::setlocale(LC_MESSAGES, "");
    bindtextdomain(kDomain, CatalogueFolder().c_str());
    bind_textdomain_codeset(kDomain, "UTF-8");
}

const char* Tr(const char* msgid) { return dgettext(kDomain, msgid); }

const char* TrN(const char* singular, const char* plural, uint64_t n)
{
    return dngettext(kDomain, singular, plural, static_cast<unsigned long>(n));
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

}  // namespace kestrel::cli

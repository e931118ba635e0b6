#include "tests/support/flat_json.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <sstream>

namespace kestrel::test {

namespace {

struct Reader {
    const std::string& s;
    size_t i = 0;

    void Space()
    {
        while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    }
    bool Eat(char c)
    {
        Space();
        if (i < s.size() && s[i] == c) {
            ++i;
            return true;
        }
        return false;
    }
    void Utf8(unsigned cp, std::string& out)
    {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    std::optional<std::string> String()
    {
        if (!Eat('"')) return std::nullopt;
        std::string out;
        while (i < s.size() && s[i] != '"') {
            char c = s[i++];
            if (static_cast<unsigned char>(c) < 0x20) return std::nullopt;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (i >= s.size()) return std::nullopt;
            char e = s[i++];
            switch (e) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'u': {
                if (i + 4 > s.size()) return std::nullopt;
                char* end = nullptr;
                const std::string hex = s.substr(i, 4);
                unsigned cp = static_cast<unsigned>(std::strtoul(hex.c_str(), &end, 16));
                if (end != hex.c_str() + 4) return std::nullopt;
                i += 4;
                Utf8(cp, out);
                break;
            }
            default: return std::nullopt;
            }
        }
        if (i >= s.size()) return std::nullopt;
        ++i;
        return out;
    }
    // true, false and null as their names; anything else must be a number.
    std::optional<std::string> Literal()
    {
        for (const char* word : {"true", "false", "null"}) {
            const std::string w = word;
            if (s.compare(i, w.size(), w) == 0) {
                i += w.size();
                return w;
            }
        }
        return Number();
    }
    std::optional<std::string> Number()
    {
        Space();
        const size_t start = i;
        while (i < s.size() && (std::isdigit(static_cast<unsigned char>(s[i])) || s[i] == '-' || s[i] == '.' || s[i] == 'e' ||
                                s[i] == 'E' || s[i] == '+'))
            ++i;
        if (i == start) return std::nullopt;
        const std::string text = s.substr(start, i - start);
        char* end = nullptr;
        std::strtod(text.c_str(), &end);
        if (end != text.c_str() + text.size()) return std::nullopt;
        return text;
    }
};

}  // namespace

std::optional<std::map<std::string, std::string>> ParseFlatJson(const std::string& line)
{
    Reader r{line};
    std::map<std::string, std::string> object;
    if (!r.Eat('{')) return std::nullopt;
    if (r.Eat('}')) return object;
    do {
        auto key = r.String();
        if (!key || !r.Eat(':')) return std::nullopt;
        r.Space();
        auto value = r.i < line.size() && line[r.i] == '"' ? r.String() : r.Literal();
        if (!value) return std::nullopt;
        object[*key] = *value;
    } while (r.Eat(','));
    if (!r.Eat('}')) return std::nullopt;
    r.Space();
    if (r.i != line.size()) return std::nullopt;
    return object;
}

std::vector<std::map<std::string, std::string>> ParseJsonLines(const std::string& out)
{
    std::vector<std::map<std::string, std::string>> objects;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        auto o = ParseFlatJson(line);
        EXPECT_TRUE(o.has_value()) << line;
        if (o) objects.push_back(*o);
    }
    return objects;
}

}  // namespace kestrel::test

/*
 * Turns JSON lines into string maps, after the whole text has gone through a schema checker run as
 * a separate Python process. ParseJsonLines records problems as non-fatal failures and still
 * returns the lines that parsed.
 */
#include "tests/support/flat_json.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "tests/support/process.h"

namespace kestrel::test {

std::optional<std::map<std::string, std::string>> ParseFlatJson(const std::string& line)
{
    // With exceptions turned off, a syntax error gives a discarded value instead of a throw.
    const nlohmann::json parsed = nlohmann::json::parse(line, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
    std::map<std::string, std::string> object;
    // The string "5" and the number 5 both become 5 here; dump() on a string would keep its
    // quotes.
    for (const auto& [key, value] : parsed.items())
        object[key] = value.is_string() ? value.get<std::string>() : value.dump();
    return object;
}

std::vector<std::map<std::string, std::string>> ParseJsonLines(const std::string& out)
{
    ExpectValidJson(out);
    std::vector<std::map<std::string, std::string>> objects;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        auto o = ParseFlatJson(line);
        EXPECT_TRUE(o.has_value()) << line;
        if (o) objects.push_back(*o);
    }
    return objects;
}

void ExpectValidJson(const std::string& lines)
{
    // Empty output passes without starting Python.
    if (lines.empty()) return;
    TempDir dir;
    std::ofstream(dir / "lines.jsonl", std::ios::binary) << lines;
    const RunResult r = RunProgram({"python3", SourceDir() + "/tests/support/check_json_schemas.py",
                                    SourceDir() + "/cli/schemas", dir / "lines.jsonl"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
}

}  // namespace kestrel::test

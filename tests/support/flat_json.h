// Reads one flat JSON object (string, number, true, false and null values) into a map, failing on anything else.
#pragma once

#include <map>
#include <optional>
#include <string>

namespace kestrel::test {

std::optional<std::map<std::string, std::string>> ParseFlatJson(const std::string& line);

}  // namespace kestrel::test

// Reads one flat JSON object (string, number, true, false and null values) into a map, failing on anything else.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kestrel::test {

std::optional<std::map<std::string, std::string>> ParseFlatJson(const std::string& line);

// Every line of out as a flat object; a line that is not one fails the current test.
std::vector<std::map<std::string, std::string>> ParseJsonLines(const std::string& out);

}  // namespace kestrel::test

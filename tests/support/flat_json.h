// Reads one JSON object into a map: strings as they are, every other value (numbers, true, false,
// null, arrays, objects) as its JSON text; anything but an object fails.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kestrel::test {

std::optional<std::map<std::string, std::string>> ParseFlatJson(const std::string& line);

// Every line of out as a flat object; a line that is not one, or that its kind's schema
// (cli/schemas) rejects, fails the current test.
std::vector<std::map<std::string, std::string>> ParseJsonLines(const std::string& out);

// Fails the current test unless each line is an object that the JSON Schema of its "kind" accepts
// (checked by python3-jsonschema, a reader we did not write).
void ExpectValidJson(const std::string& lines);

}  // namespace kestrel::test

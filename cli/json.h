// The JSON the command line writes: one object a line, each with its "kind" and the contract's
// "version", written through nlohmann::json. Every line is valid UTF-8 whatever the names hold,
// and a path that is not UTF-8 also gets its exact bytes in a "_hex" field.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace kestrel::cli {

// Keys stay in the order they are set: kind and version first, then as each writer orders them.
using Json = nlohmann::ordered_json;

// The contract's version; fields may be added within it, none is renamed or changes its meaning.
inline constexpr int kJsonVersion = 1;

// {"kind":kind,"version":kJsonVersion}; kind is conversion, info, plan, progress or summary.
Json JsonObject(const char* kind);

// object[key] = path, and object[key + "_hex"] = its bytes in hex where it is not UTF-8.
void SetPath(Json& object, const std::string& key, const std::string& path);

// Seconds rounded to the millisecond (digits decimals), as times are given.
double Rounded(double seconds, int digits = 3);

// One line without its line break: a byte that is not UTF-8 becomes U+FFFD, and every control
// character (C0, DEL, C1) is escaped, so the line passes through TerminalSafe unchanged.
std::string JsonText(const Json& object);

}  // namespace kestrel::cli

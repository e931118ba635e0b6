#include "cli/json.h"

#include <cmath>
#include <cstdio>

#include "common/text.h"

namespace kestrel::cli {

Json JsonObject(const char* kind)
{
    Json o;
    o["kind"] = kind;
    o["version"] = kJsonVersion;
    return o;
}

void SetPath(Json& object, const std::string& key, const std::string& path)
{
    object[key] = path;
    if (!IsUtf8(path)) object[key + "_hex"] = Hex(path);
}

double Rounded(double seconds, int digits)
{
    const double scale = std::pow(10.0, digits);
    return std::round(seconds * scale) / scale;
}

std::string JsonText(const Json& object)
{
    const std::string text = object.dump(-1, ' ', false, Json::error_handler_t::replace);
    // The dump escapes C0 controls; DEL and C1 (U+0080 to U+009F, C2 80 to C2 9F) it leaves as they
    // are. Outside strings there are none, and inside one an escape means the same character.
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        unsigned escaped = 0;
        if (b == 0x7F) {
            escaped = b;
        } else if (b == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xA0 &&
                   static_cast<unsigned char>(text[i + 1]) >= 0x80) {
            escaped = static_cast<unsigned char>(text[++i]);
        } else {
            out += text[i];
            continue;
        }
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\u%04x", escaped);
        out += buf;
    }
    return out;
}

}  // namespace kestrel::cli

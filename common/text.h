// Names from outside made safe to print: escaped for a terminal, and cut to a width; and times
// written as every front end writes them.
#pragma once

#include <cstddef>
#include <string>

namespace kestrel {

// Control characters (C0, DEL, C1) and bytes that are not UTF-8 written as escapes (\n, \t, \x1b),
// so a name can never drive the terminal; everything else unchanged.
std::string TerminalSafe(const std::string& text);

// Whether text is UTF-8 throughout; a path that is not gets its exact bytes in a "_hex" field.
bool IsUtf8(const std::string& text);
std::string Hex(const std::string& bytes);

// Columns a UTF-8 text takes on a terminal, from the Unicode data (libutf8proc): East Asian wide
// and fullwidth characters and emoji 2, combining marks and zero-width characters 0; a byte that
// is not UTF-8 1 (it is shown escaped anyway).
size_t DisplayWidth(const std::string& text);
// The longest front of text that fits in columns, never ending inside a character.
std::string CutToColumns(const std::string& text, size_t columns);
// text when it fits; otherwise its front and "..." in exactly that many columns or fewer.
std::string Elide(const std::string& text, size_t columns);

// Whether text ends with tail (ASCII, in small letters) in any case: ".MP4" ends with ".mp4".
bool EndsWithInAnyCase(const std::string& text, const char* tail);

// How a time is written: minutes and seconds, hours before them when there are any (or always),
// milliseconds after them when asked for; whole seconds are rounded to the nearest, or cut down.
struct ClockForm {
    bool millis = false;
    bool hours = false;
    bool floor = false;
};
// A recorded time, in seconds (below 0 as 0): "0:05", "1:02:05", "0:05.760", "0:00:05.760".
std::string ClockText(double seconds, ClockForm form = {});

}  // namespace kestrel

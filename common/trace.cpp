/*
 * Formats printf-style text in at most two passes and hands it to a trace sink only when that sink
 * is enabled.
 */
#include "common/trace.h"

namespace kestrel {

std::string FormatTextV(const char* fmt, va_list args)
{
    va_list copy;
    // The first vsnprintf uses up its list, so args stays unread for the second pass.
    va_copy(copy, args);
    char small[256];
    int n = std::vsnprintf(small, sizeof small, fmt, copy);
    va_end(copy);
    if (n < 0) return {};
    if (static_cast<size_t>(n) < sizeof small) return std::string(small, static_cast<size_t>(n));
    // A text of 300 characters needs 301 bytes here for vsnprintf's terminator, which the resize
    // then drops.
    std::string out(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(out.data(), out.size(), fmt, args);
    out.resize(static_cast<size_t>(n));
    return out;
}

std::string FormatText(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    std::string out = FormatTextV(fmt, args);
    va_end(args);
    return out;
}

void TraceF(TraceSink& sink, const char* fmt, ...)
{
    if (!sink.TraceEnabled()) return;
    va_list args;
    va_start(args, fmt);
    sink.Trace(FormatTextV(fmt, args));
    va_end(args);
}

}  // namespace kestrel

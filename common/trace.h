// Where diagnostic trace lines go: never to the user, only to whoever wants to listen.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>

namespace kestrel {

class TraceSink {
public:
    virtual ~TraceSink() = default;
    // Lines are delivered as written, with or without their trailing newline.
    virtual void Trace(const std::string& line) = 0;
    // Lets hot paths skip formatting a line nobody reads.
    virtual bool TraceEnabled() const { return true; }
};

class NullTrace final : public TraceSink {
public:
    void Trace(const std::string&) override {}
    bool TraceEnabled() const override { return false; }
};

std::string FormatText(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string FormatTextV(const char* fmt, va_list args);

void TraceF(TraceSink& sink, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

}  // namespace kestrel

// What differs between Linux and Windows in stdout, stderr and the terminal they may be: whether
// one is a terminal, its size, whether it takes escape sequences, and how bytes reach it.
#pragma once

#include <cstddef>
#include <memory>

namespace kestrel::platform {

enum class Stream { Out, Err };

// For the life of a program, from the start of main: stdout and stderr pass their bytes unchanged
// (on Windows binary, never "\n" as "\r\n"), a console shows them as UTF-8 and moves its cursor for
// escape sequences where it can; the console is as it was afterwards.
class ConsoleSession {
public:
    ConsoleSession();
    ~ConsoleSession();
    ConsoleSession(const ConsoleSession&) = delete;
    ConsoleSession& operator=(const ConsoleSession&) = delete;

    struct Saved;

private:
    std::unique_ptr<Saved> m_saved;
};

bool IsTerminal(Stream stream);
// The terminal's columns and rows; false when stream is none or does not say.
bool TerminalSize(Stream stream, size_t& columns, size_t& rows);
// Whether the terminal takes escape sequences that move the cursor and colour text (on Windows:
// once ConsoleSession turned them on).
bool TerminalTakesEscapes(Stream stream);

}  // namespace kestrel::platform

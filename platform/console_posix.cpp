#include "platform/console.h"

#include <sys/ioctl.h>
#include <unistd.h>

namespace kestrel::platform {

namespace {

int Fd(Stream stream) { return stream == Stream::Out ? STDOUT_FILENO : STDERR_FILENO; }

}  // namespace

struct ConsoleSession::Saved {};

// Bytes already pass unchanged; a terminal's character set is the locale's.
ConsoleSession::ConsoleSession() = default;
ConsoleSession::~ConsoleSession() = default;

bool IsTerminal(Stream stream) { return isatty(Fd(stream)) != 0; }

bool TerminalSize(Stream stream, size_t& columns, size_t& rows)
{
    winsize ws{};
    if (ioctl(Fd(stream), TIOCGWINSZ, &ws) != 0) return false;
    columns = ws.ws_col;
    rows = ws.ws_row;
    return true;
}

// $TERM says the rest.
bool TerminalTakesEscapes(Stream stream) { return IsTerminal(stream); }

}  // namespace kestrel::platform

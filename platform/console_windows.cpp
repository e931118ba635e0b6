#include "platform/console.h"

#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <atomic>
#include <cstdio>

namespace kestrel::platform {

namespace {

HANDLE Handle(Stream stream) { return GetStdHandle(stream == Stream::Out ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE); }

// A console, not a file or pipe: isatty would say yes for NUL too.
bool IsConsole(HANDLE handle, DWORD* mode = nullptr)
{
    DWORD m = 0;
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE || GetConsoleMode(handle, &m) == 0) return false;
    if (mode != nullptr) *mode = m;
    return true;
}

std::atomic<bool> g_escapes[2] = {false, false};

}  // namespace

struct ConsoleSession::Saved {
    UINT outputCodePage = 0;
    bool modeSaved[2] = {false, false};
    DWORD mode[2] = {0, 0};
};

ConsoleSession::ConsoleSession() : m_saved(std::make_unique<Saved>())
{
    std::fflush(stdout);
    std::fflush(stderr);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    // The Windows C runtime buffers a stderr that is a file or a pipe: a long run's lines (--watch)
    // would reach its reader only at the end.
    std::setvbuf(stderr, nullptr, _IONBF, 0);
    // UTF-8 text to a console shows as such only in its code page; pipes and files get the bytes.
    if (IsConsole(Handle(Stream::Out)) || IsConsole(Handle(Stream::Err))) {
        m_saved->outputCodePage = GetConsoleOutputCP();
        SetConsoleOutputCP(CP_UTF8);
    }
    for (int i = 0; i < 2; ++i) {
        const HANDLE h = Handle(i == 0 ? Stream::Out : Stream::Err);
        DWORD mode = 0;
        if (!IsConsole(h, &mode)) continue;
        m_saved->modeSaved[i] = true;
        m_saved->mode[i] = mode;
        // Without it the console prints escape sequences as text: then no redraw, no colour.
        g_escapes[i] = (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ||
                       SetConsoleMode(h, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
    }
}

ConsoleSession::~ConsoleSession()
{
    std::fflush(stdout);
    std::fflush(stderr);
    for (int i = 0; i < 2; ++i)
        if (m_saved->modeSaved[i]) SetConsoleMode(Handle(i == 0 ? Stream::Out : Stream::Err), m_saved->mode[i]);
    if (m_saved->outputCodePage != 0) SetConsoleOutputCP(m_saved->outputCodePage);
}

bool IsTerminal(Stream stream) { return IsConsole(Handle(stream)); }

bool TerminalSize(Stream stream, size_t& columns, size_t& rows)
{
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (GetConsoleScreenBufferInfo(Handle(stream), &info) == 0) return false;
    // The window's size, not the buffer's: the buffer may be thousands of lines tall.
    columns = static_cast<size_t>(info.srWindow.Right - info.srWindow.Left + 1);
    rows = static_cast<size_t>(info.srWindow.Bottom - info.srWindow.Top + 1);
    return true;
}

bool TerminalTakesEscapes(Stream stream) { return g_escapes[stream == Stream::Out ? 0 : 1].load(); }

}  // namespace kestrel::platform

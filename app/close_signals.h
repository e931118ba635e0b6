// SIGTERM, SIGHUP and SIGINT (logout, shutdown, Ctrl-C in a terminal) as a close of the window.
// The handler only writes to an eventfd that the window's thread watches; a second signal ends the
// process at once and names on stderr what it leaves unfinished.
#pragma once

#include <cstddef>
#include <string>

namespace kestrel {

// Before the first thread starts, so that every thread inherits the handlers. False when the
// eventfd or a handler cannot be set up; the signals then keep their default action.
bool InstallCloseSignals();
// The eventfd that becomes readable at the first signal; -1 before InstallCloseSignals.
int CloseSignalFd();
// Empties the eventfd and returns the first signal's number, 0 while none came.
int TakeCloseSignal();

// What a second signal leaves behind, written to stderr as it ends the process; "" for nothing.
// Any thread may set it; the handler reads it without locking.
void SetUnfinishedText(const std::string& text);
// The text for a conversion of input into output that is running; laterInFolder recordings of its
// folder job would come after it. Names are escaped where they could drive a terminal.
std::string UnfinishedConversionText(const std::string& input, const std::string& output, size_t laterInFolder);

// name with control characters and bytes that are not UTF-8 shown as \xNN, as ls shows them.
std::string EscapeForTerminal(const std::string& name);

}  // namespace kestrel

// kestrel-convert --watch: keeps converting the recordings that arrive in a folder, until a stop request.
#pragma once

#include "cli/options.h"

namespace kestrel::cli {

// Watches options.watchDir (its subfolders too with -r) and converts each recording once it is
// complete (see ReadyFiles), those there at the start included, up to -j at once; an MP4 that
// exists is kept unless this run wrote it from an earlier arrival of the same recording. The
// first stop request (SIGTERM, SIGINT, SIGHUP; on Windows Ctrl-C, the console closed) takes no new
// recording and lets the running conversions finish.
// Returns the exit status: 0 after a stop request, 1 when the folder cannot be read or went away.
int RunWatch(const Options& options);

}  // namespace kestrel::cli

// --verify FILE.mp4 RECORDING [--manifest FILE]: whether an MP4 is the conversion of a recording.
#pragma once

#include "cli/options.h"

namespace kestrel::cli {

// Prints what it found on stdout and returns the exit status: 0 when the MP4 names RECORDING's
// SHA-256 (and, with a manifest, its own SHA-256 is the one the manifest recorded for it), 1 when
// anything differs or cannot be told.
int RunVerify(const Options& options);

}  // namespace kestrel::cli

// --watch where folders cannot be watched (Windows): the options refuse it before anything runs.
#include "cli/watch.h"

namespace kestrel::cli {

bool WatchAvailable() { return false; }

int RunWatch(const Options& /*options*/) { return 2; }

}  // namespace kestrel::cli

// Runs a program with chosen thread starts failing, through the preloaded thread_fail_shim.
#pragma once

#include <string>
#include <vector>

#include "tests/support/process.h"

namespace kestrel::test {

// The words before a program's argv that make its pthread_create calls number calls (e.g. "2,3",
// counted from 1) fail with EAGAIN.
inline std::vector<std::string> FailingThreadStarts(const std::string& calls)
{
    std::vector<std::string> argv = {"env", std::string("LD_PRELOAD=") + KESTREL_THREAD_FAIL_SHIM, "KESTREL_FAIL_THREADS=" + calls};
    // Where a sanitizer's runtime is in the program, it need not come first.
    argv.push_back(PreloadSanitizerOption());
    return argv;
}

}  // namespace kestrel::test

// kestrel-bench-load: the benchmark's background load, as on a shared server or a desktop busy with
// other work. One busy thread per core (or THREADS) at the lowest priority (or NICE), each working
// through a cache-sized buffer, until it is ended; bench/run.sh starts and stops it.
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

[[noreturn]] void Busy(unsigned seed)
{
    // 256 KiB per thread: it takes its share of the caches as real work would.
    std::vector<uint64_t> buffer(32 * 1024, seed);
    uint64_t x = seed;
    for (size_t i = 0;; i = (i + 1) % buffer.size()) {
        x = x * 6364136223846793005u + 1442695040888963407u;
        buffer[i] += x >> 17;
        if (buffer[i] == 0) std::fputc('\0', stderr);  // keeps the work from being optimised away
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc > 3) {
        std::fprintf(stderr, "usage: kestrel-bench-load [THREADS [NICE]]\n");
        return 2;
    }
    const long cores = sysconf(_SC_NPROCESSORS_ONLN);
    const long threads = argc > 1 ? std::strtol(argv[1], nullptr, 10) : cores;
    const int niceness = argc > 2 ? static_cast<int>(std::strtol(argv[2], nullptr, 10)) : 19;
    if (threads < 1 || threads > 4096) {
        std::fprintf(stderr, "kestrel-bench-load: THREADS must be 1 to 4096\n");
        return 2;
    }
    // Threads made after this take the calling thread's niceness.
    if (setpriority(PRIO_PROCESS, 0, niceness) != 0) std::perror("kestrel-bench-load: setpriority");
    for (long i = 0; i < threads; ++i) std::thread(Busy, static_cast<unsigned>(i + 1)).detach();
    for (;;) pause();
}

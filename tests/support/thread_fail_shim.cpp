// Preloaded into a program by the tests: the pthread_create calls whose numbers (from 1, in the
// order they are made) KESTREL_FAIL_THREADS lists, e.g. "2,3", fail with EAGAIN, as they do once
// the user's process limit (ulimit -u) is reached.
#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

namespace {

bool Listed(long call)
{
    const char* list = std::getenv("KESTREL_FAIL_THREADS");
    for (const char* p = list; p != nullptr && *p != '\0';) {
        char* end = nullptr;
        const long n = std::strtol(p, &end, 10);
        if (end == p) return false;
        if (n == call) return true;
        p = *end == ',' ? end + 1 : end;
    }
    return false;
}

}  // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*), void* arg)
{
    using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    static std::atomic<long> calls{0};
    static const auto real = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
    if (Listed(++calls)) return EAGAIN;
    return real(thread, attr, start, arg);
}

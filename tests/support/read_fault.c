// Makes reads of one file fail as a failing stick or a bad sector does, for tests. LD_PRELOAD it
// with KESTREL_FAULT_FILE (the file), KESTREL_FAULT_FROM (its first bad byte), KESTREL_FAULT_LENGTH
// (how many bytes are bad; to the end when absent) and KESTREL_FAULT_TIMES (how many reads of the
// bad bytes fail before they read again; always when absent). A read that touches a bad byte fails
// with EIO, as a block device's does, after KESTREL_FAULT_DELAY_MS when given (a dying stick is slow).
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

static atomic_long g_times = -1;
static atomic_int g_ready = 0;
static dev_t g_dev;
static ino_t g_ino;
static uint64_t g_from = UINT64_MAX;
static uint64_t g_length = UINT64_MAX;
static long g_delayMs = 0;

static void Setup(void)
{
    if (atomic_load(&g_ready) != 0) return;
    const char* file = getenv("KESTREL_FAULT_FILE");
    const char* from = getenv("KESTREL_FAULT_FROM");
    const char* length = getenv("KESTREL_FAULT_LENGTH");
    const char* times = getenv("KESTREL_FAULT_TIMES");
    const char* delay = getenv("KESTREL_FAULT_DELAY_MS");
    struct stat st;
    if (file != NULL && from != NULL && stat(file, &st) == 0) {
        g_dev = st.st_dev;
        g_ino = st.st_ino;
        g_from = strtoull(from, NULL, 10);
        if (length != NULL) g_length = strtoull(length, NULL, 10);
        if (times != NULL) atomic_store(&g_times, strtol(times, NULL, 10));
        if (delay != NULL) g_delayMs = strtol(delay, NULL, 10);
    }
    atomic_store(&g_ready, 1);
}

// Whether a read of n bytes at pos of fd fails.
static int Fails(int fd, uint64_t pos, size_t n)
{
    Setup();
    struct stat st;
    if (g_from == UINT64_MAX || n == 0 || fstat(fd, &st) != 0 || st.st_dev != g_dev || st.st_ino != g_ino) return 0;
    const uint64_t end = g_length == UINT64_MAX ? UINT64_MAX : g_from + g_length;
    if (pos + n <= g_from || pos >= end) return 0;
    long left = atomic_load(&g_times);
    while (left > 0 && !atomic_compare_exchange_weak(&g_times, &left, left - 1)) {
    }
    if (left == 0) return 0;
    if (g_delayMs > 0) {
        const struct timespec pause = {g_delayMs / 1000, (g_delayMs % 1000) * 1000000};
        nanosleep(&pause, NULL);
    }
    return 1;
}

static uint64_t Here(int fd)
{
    const off_t pos = lseek(fd, 0, SEEK_CUR);
    return pos < 0 ? 0 : (uint64_t)pos;
}

ssize_t read(int fd, void* buf, size_t n)
{
    static ssize_t (*real)(int, void*, size_t);
    if (real == NULL) *(void**)&real = dlsym(RTLD_NEXT, "read");
    if (Fails(fd, Here(fd), n)) {
        errno = EIO;
        return -1;
    }
    return real(fd, buf, n);
}

ssize_t readv(int fd, const struct iovec* iov, int count)
{
    static ssize_t (*real)(int, const struct iovec*, int);
    if (real == NULL) *(void**)&real = dlsym(RTLD_NEXT, "readv");
    size_t n = 0;
    for (int i = 0; i < count; ++i) n += iov[i].iov_len;
    if (Fails(fd, Here(fd), n)) {
        errno = EIO;
        return -1;
    }
    return real(fd, iov, count);
}

static ssize_t Pread(const char* name, int fd, void* buf, size_t n, off_t pos)
{
    ssize_t (*real)(int, void*, size_t, off_t);
    *(void**)&real = dlsym(RTLD_NEXT, name);
    if (Fails(fd, (uint64_t)pos, n)) {
        errno = EIO;
        return -1;
    }
    return real(fd, buf, n, pos);
}

ssize_t pread(int fd, void* buf, size_t n, off_t pos) { return Pread("pread", fd, buf, n, pos); }
ssize_t pread64(int fd, void* buf, size_t n, off_t pos) { return Pread("pread64", fd, buf, n, pos); }

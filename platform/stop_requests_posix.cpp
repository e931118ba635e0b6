#include "platform/stop_requests.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <system_error>

namespace kestrel::platform {

namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
static_assert(SIGHUP == kStopHangUp && SIGINT == kStopInterrupt && SIGTERM == kStopTerminate);

// A handler has no user pointer, hence the one global.
std::atomic<void (*)(int)> g_onStop{nullptr};

extern "C" void HandleStopSignal(int sig)
{
    if (auto fn = g_onStop.load()) fn(sig);
}

sigset_t WatchedSet()
{
    sigset_t set;
    sigemptyset(&set);
    for (int sig : kStopSignals) sigaddset(&set, sig);
    sigaddset(&set, SIGUSR1);
    sigaddset(&set, SIGWINCH);
    return set;
}

void InstallHandlers(bool install)
{
    struct sigaction action {};
    action.sa_handler = install ? HandleStopSignal : SIG_DFL;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (int sig : kStopSignals) sigaddset(&action.sa_mask, sig);
    for (int sig : kStopSignals) sigaction(sig, &action, nullptr);
}

}  // namespace

// A thread of its own waits for the signals, which every other thread has blocked, so no system
// call of a conversion is ever interrupted. Where no thread can be started, handlers do the same.
StopRequests::StopRequests(void (*onStop)(int), std::function<void()> onResize)
    : m_onStop(onStop), m_onResize(std::move(onResize))
{
    const sigset_t set = WatchedSet();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    try {
        m_thread = std::thread([this] { Wait(); });
    } catch (const std::system_error&) {
        pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
        g_onStop = onStop;
        InstallHandlers(true);
        m_bHandlers = true;
    }
}

StopRequests::~StopRequests()
{
    if (m_bHandlers) {
        InstallHandlers(false);
        g_onStop = nullptr;
        return;
    }
    m_bQuit = true;
    pthread_kill(m_thread.native_handle(), SIGUSR1);
    m_thread.join();
    const sigset_t set = WatchedSet();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

void StopRequests::Wait()
{
    const sigset_t set = WatchedSet();
    for (;;) {
        int sig = 0;
        if (sigwait(&set, &sig) != 0) continue;
        if (sig == SIGUSR1) {
            if (m_bQuit) return;
        } else if (sig == SIGWINCH) {
            if (m_onResize) m_onResize();
        } else {
            m_onStop(sig);
        }
    }
}

void WriteToStderrWhilePossible(const char* at, size_t left)
{
    while (left > 0) {
        pollfd p{STDERR_FILENO, POLLOUT, 0};
        if (poll(&p, 1, 500) <= 0 || (p.revents & POLLOUT) == 0) return;
        const ssize_t n = write(STDERR_FILENO, at, left);
        if (n <= 0) return;
        at += n;
        left -= static_cast<size_t>(n);
    }
}

// The system call itself: a sanitizer's _exit flushes stdio first, and a conversion thread may
// hold stderr's lock while it waits in a write that nobody reads.
void EndProcessNow(int status)
{
    syscall(SYS_exit_group, status);
    _exit(status);
}

}  // namespace kestrel::platform

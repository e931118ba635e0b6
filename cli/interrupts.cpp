#include "cli/interrupts.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "cli/i18n.h"
#include "cli/text.h"

namespace kestrel::cli {

struct Interrupts::Shared {
    // A slot's own line: fixed storage, written only while the slot is idle, so a handler that
    // reads it never meets memory that was freed.
    struct SlotText {
        char text[4096];
        std::atomic<size_t> size{0};
    };
    static constexpr long kOwnText = -2;

    Shared(StopFlag& s, std::vector<std::string> t, size_t n)
        : stop(s), texts(std::move(t)), running(std::make_unique<std::atomic<long>[]>(n)),
          slotTexts(std::make_unique<SlotText[]>(n)), slots(n)
    {
        for (size_t i = 0; i < slots; ++i) running[i] = -1;
    }
    StopFlag& stop;
    const std::vector<std::string> texts;  // never changed while signals are handled
    std::unique_ptr<std::atomic<long>[]> running;
    std::unique_ptr<SlotText[]> slotTexts;
    const size_t slots;
    std::atomic<int> first{0};
    std::atomic<int> count{0};
};

namespace {

static_assert(std::atomic<long>::is_always_lock_free && std::atomic<int>::is_always_lock_free &&
                  std::atomic<bool>::is_always_lock_free,
              "a signal handler may only touch lock-free atomics");

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

// A handler has no user pointer, hence the one global.
std::atomic<Interrupts::Shared*> g_shared{nullptr};

// Waits a moment for room on stderr, and gives up after it: a stderr that nobody reads must not
// keep a second signal from ending the process.
void WriteWhenPossible(const char* at, size_t left)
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

void WriteWhenPossible(const std::string& text) { WriteWhenPossible(text.data(), text.size()); }

// Async-signal-safe throughout: lock-free atomics, poll(2), write(2) and exit_group(2) on text
// made before the run.
void OnSignal(int sig)
{
    Interrupts::Shared* s = g_shared.load();
    if (s == nullptr) return;
    if (s->count.fetch_add(1) == 0) {
        s->first.store(sig);
        s->stop.store(true);
        return;
    }
    for (size_t i = 0; i < s->slots; ++i) {
        const long task = s->running[i].load();
        if (task >= 0 && static_cast<size_t>(task) < s->texts.size()) WriteWhenPossible(s->texts[static_cast<size_t>(task)]);
        if (task == Interrupts::Shared::kOwnText) WriteWhenPossible(s->slotTexts[i].text, s->slotTexts[i].size.load());
    }
    // The system call itself: a sanitizer's _exit flushes stdio first, and a conversion thread may
    // hold stderr's lock while it waits in a write that nobody reads.
    syscall(SYS_exit_group, 128 + sig);
}

extern "C" void HandleStopSignal(int sig) { OnSignal(sig); }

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

std::string LeftBehindText(const std::string& output)
{
    const std::string name = std::filesystem::path(output).filename().string();
    return TerminalSafe("kestrel-convert: " +
                        Fmt(_("ended at once while writing {1}: its hidden temporary .part file is left beside it; an "
                              "earlier {2} is as it was"),
                            {output, name})) +
           "\n";
}

// A thread of its own waits for the signals, which every other thread has blocked, so no system
// call of a conversion is ever interrupted. Where no thread can be started, handlers do the same.
Interrupts::Interrupts(StopFlag& stop, Console& console, std::vector<std::string> leftBehind, size_t slots)
    : m_shared(std::make_unique<Shared>(stop, std::move(leftBehind), slots)), m_console(console)
{
    g_shared = m_shared.get();
    const sigset_t set = WatchedSet();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    try {
        m_thread = std::thread([this] { Watch(); });
    } catch (const std::system_error&) {
        pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
        InstallHandlers(true);
        m_bHandlers = true;
    }
}

Interrupts::~Interrupts()
{
    if (m_bHandlers) {
        InstallHandlers(false);
    } else {
        m_bQuit = true;
        pthread_kill(m_thread.native_handle(), SIGUSR1);
        m_thread.join();
        const sigset_t set = WatchedSet();
        pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    }
    g_shared = nullptr;
}

void Interrupts::Running(size_t slot, size_t task) { m_shared->running[slot] = static_cast<long>(task); }
void Interrupts::Idle(size_t slot) { m_shared->running[slot] = -1; }

void Interrupts::RunningWith(size_t slot, const std::string& text)
{
    m_shared->running[slot] = -1;
    Shared::SlotText& own = m_shared->slotTexts[slot];
    const size_t size = std::min(text.size(), sizeof own.text);
    std::copy_n(text.data(), size, own.text);
    own.size = size;
    m_shared->running[slot] = Shared::kOwnText;
}
int Interrupts::Signal() const { return m_shared->first.load(); }

void Interrupts::Watch()
{
    const sigset_t set = WatchedSet();
    for (;;) {
        int sig = 0;
        if (sigwait(&set, &sig) != 0) continue;
        if (sig == SIGUSR1) {
            if (m_bQuit) return;
        } else if (sig == SIGWINCH) {
            m_console.Resized();
        } else {
            OnSignal(sig);
        }
    }
}

}  // namespace kestrel::cli

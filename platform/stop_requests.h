// What differs between Linux and Windows in the requests to stop a running program: SIGINT,
// SIGTERM and SIGHUP on Linux (SIGWINCH for a terminal's new size), the console's control events
// on Windows (Ctrl-C, Ctrl-Break, its window closed, log off, shut down).
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <thread>

namespace kestrel::platform {

// The numbers a request is given, as the signal it is or stands for: 128 + it is the exit status.
constexpr int kStopHangUp = 1;      // SIGHUP; on Windows the console window closed
constexpr int kStopInterrupt = 2;   // SIGINT; Ctrl-C and Ctrl-Break
constexpr int kStopTerminate = 15;  // SIGTERM; on Windows log off and shut down

// While it lives, each request calls onStop(number), from a thread of its own (where none could be
// started, from a signal handler): onStop may only touch lock-free atomics and call
// WriteToStderrWhilePossible and EndProcessNow. Every other thread is kept from being interrupted.
// onResize is called from that thread when the terminal changed its size; it must never wait.
class StopRequests {
public:
    StopRequests(void (*onStop)(int), std::function<void()> onResize);
    ~StopRequests();
    StopRequests(const StopRequests&) = delete;
    StopRequests& operator=(const StopRequests&) = delete;

private:
    void Wait();

    void (*m_onStop)(int);
    std::function<void()> m_onResize;
    std::atomic<bool> m_bQuit{false};
    bool m_bHandlers = false;
    std::thread m_thread;
};

// Writes to stderr as far as it takes the bytes within a moment: a stderr nobody reads must not
// keep a process from ending. Safe in onStop.
void WriteToStderrWhilePossible(const char* text, size_t size);
// Ends the process with status at once: no buffer is flushed and no lock is waited for.
[[noreturn]] void EndProcessNow(int status);

}  // namespace kestrel::platform

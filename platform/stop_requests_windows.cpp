#include "platform/stop_requests.h"

#include <windows.h>

namespace kestrel::platform {

namespace {

// The control handler has no user pointer, hence the one global.
std::atomic<void (*)(int)> g_onStop{nullptr};

BOOL WINAPI OnControl(DWORD event)
{
    int number = 0;
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT: number = kStopInterrupt; break;
    case CTRL_CLOSE_EVENT: number = kStopHangUp; break;
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT: number = kStopTerminate; break;
    default: return FALSE;
    }
    auto fn = g_onStop.load();
    if (fn == nullptr) return FALSE;
    fn(number);
    // The system ends the process as soon as the handler of these returns: waiting here lets the
    // running conversions finish their MP4s in the time the system allows.
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) Sleep(INFINITE);
    return TRUE;
}

struct Pending {
    const char* at;
    DWORD size;
};

DWORD WINAPI WriteAll(void* arg)
{
    auto* p = static_cast<Pending*>(arg);
    const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    while (p->size > 0) {
        DWORD n = 0;
        if (WriteFile(err, p->at, p->size, &n, nullptr) == 0 || n == 0) return 1;
        p->at += n;
        p->size -= n;
    }
    return 0;
}

}  // namespace

// The system calls the handler on a thread of its own, so no conversion's call is interrupted.
StopRequests::StopRequests(void (*onStop)(int), std::function<void()> onResize)
    : m_onStop(onStop), m_onResize(std::move(onResize))
{
    g_onStop = onStop;
    SetConsoleCtrlHandler(OnControl, TRUE);
}

StopRequests::~StopRequests()
{
    SetConsoleCtrlHandler(OnControl, FALSE);
    g_onStop = nullptr;
}

void StopRequests::Wait() {}

// A write into a full pipe never returns on its own: it gets half a second, then is cancelled.
void WriteToStderrWhilePossible(const char* text, size_t size)
{
    Pending pending{text, static_cast<DWORD>(size)};
    const HANDLE thread = CreateThread(nullptr, 0, WriteAll, &pending, 0, nullptr);
    if (thread == nullptr) return;
    if (WaitForSingleObject(thread, 500) == WAIT_TIMEOUT) {
        CancelSynchronousIo(thread);
        // A cancel can miss a write that had not begun: the thread is then left behind, and
        // pending must outlive it, which EndProcessNow soon makes moot.
        if (WaitForSingleObject(thread, 100) == WAIT_TIMEOUT) TerminateThread(thread, 1);
    }
    CloseHandle(thread);
}

// TerminateProcess, not ExitProcess: no library is told to detach, so no lock is waited for.
void EndProcessNow(int status)
{
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
    for (;;) Sleep(INFINITE);
}

}  // namespace kestrel::platform

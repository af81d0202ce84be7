// Interruptions on Windows: Ctrl-C, Ctrl-Break and a closed console.

#include "signals.hpp"

#include "errors.hpp"
#include "signal_hooks.hpp"
#include "system.hpp"

#include <atomic>
#include <string>
#include <utility>
#include <windows.h>

namespace casegen {

namespace {

// Windows runs the control handler on a thread of its own while the run goes
// on. Stopping the run's thread from there could stop it inside a lock that
// the handler's own calls need (the heap, the current directory), so instead
// the handler takes this lock, which the run holds only around the steps
// that change its files, runs the clean-up, and ends the process still
// holding it.
CRITICAL_SECTION& steps()
{
    // Initialized in place: a critical section must not be copied.
    static CRITICAL_SECTION lock;
    static const bool ready = (InitializeCriticalSection(&lock), true);
    (void)ready;
    return lock;
}

std::atomic<void (*)()> clean_up{nullptr};
std::atomic<bool> waiting{false};
static_assert(std::atomic<void (*)()>::is_always_lock_free &&
              std::atomic<bool>::is_always_lock_free);

BOOL WINAPI on_control(DWORD event)
{
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT)
        return FALSE;
    waiting = true;
    EnterCriticalSection(&steps());
    if (void (*const f)() = clean_up.exchange(nullptr))
        f();
    // Not ExitProcess: its clean-up would wait for locks the run may hold.
    // There is nothing left to flush. Should it fail, the system's own
    // handler ends the process instead.
    if (!TerminateProcess(GetCurrentProcess(), STATUS_CONTROL_C_EXIT))
        return FALSE;
    return TRUE;
}

} // namespace

std::error_code sys::catch_interrupts(std::string& what)
{
    (void)steps();
    if (!SetConsoleCtrlHandler(on_control, TRUE)) {
        const DWORD error = GetLastError();
        what = "Ctrl-C";
        return sys::error_of(sys::errno_of(error));
    }
    return {};
}

void on_interruption(void (*f)()) { clean_up = f; }

bool sys::interruption_waiting() { return waiting; }

// Nothing waits in the system here for another program to let go: an open
// that another program stands in the way of fails at once.
sys::woken_wait::woken_wait() = default;
sys::woken_wait::~woken_wait() = default;
bool sys::woken_wait::stopped() { return false; }

interrupts_held::interrupts_held() { EnterCriticalSection(&steps()); }

interrupts_held::~interrupts_held() { LeaveCriticalSection(&steps()); }

std::thread start_without_interrupts(std::function<void()> work)
{
    return std::thread(std::move(work));
}

} // namespace casegen

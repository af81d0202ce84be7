#include "signals.hpp"

#include "pending.hpp"

#ifdef _WIN32

#include <windows.h>

namespace {

HANDLE main_thread;

BOOL WINAPI on_control(DWORD event)
{
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT)
        return FALSE;
    // Windows runs this on a thread of its own: the run is stopped first, so
    // that it cannot open another file while these are removed.
    SuspendThread(main_thread);
    pending::remove();
    // Not ExitProcess: its clean-up would wait for locks the suspended thread
    // may hold. There is nothing left to flush.
    TerminateProcess(GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
    return TRUE;
}

} // namespace

void handle_interrupts()
{
    DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &main_thread, 0,
                    FALSE, DUPLICATE_SAME_ACCESS);
    SetConsoleCtrlHandler(on_control, TRUE);
}

void with_interrupts_blocked(const std::function<void()>& start) { start(); }

#else

#include <csignal>
#include <pthread.h>
#include <signal.h>

namespace {

const int interruptions[] = {SIGINT, SIGTERM, SIGHUP};

void on_interrupt(int sig)
{
    pending::remove();
    // The signal stays blocked until the handler returns; with the default
    // action back in place it then ends the process.
    struct sigaction plain = {};
    plain.sa_handler = SIG_DFL;
    sigaction(sig, &plain, nullptr);
    (void)raise(sig);
}

sigset_t interruption_set()
{
    sigset_t set;
    sigemptyset(&set);
    for (int sig : interruptions)
        sigaddset(&set, sig);
    return set;
}

} // namespace

void handle_interrupts()
{
    struct sigaction handler = {};
    handler.sa_handler = on_interrupt;
    handler.sa_mask = interruption_set();
    for (int sig : interruptions) {
        struct sigaction before;
        // A signal ignored by whoever started the run (nohup, a background
        // job) stays ignored.
        if (sigaction(sig, nullptr, &before) == 0 && before.sa_handler != SIG_IGN)
            sigaction(sig, &handler, nullptr);
    }
    (void)signal(SIGXFSZ, SIG_IGN);
}

void with_interrupts_blocked(const std::function<void()>& start)
{
    struct mask {
        sigset_t saved;
        mask()
        {
            const sigset_t set = interruption_set();
            pthread_sigmask(SIG_BLOCK, &set, &saved);
        }
        mask(const mask&) = delete;
        mask& operator=(const mask&) = delete;
        ~mask() { pthread_sigmask(SIG_SETMASK, &saved, nullptr); }
    } blocked;
    start();
}

#endif

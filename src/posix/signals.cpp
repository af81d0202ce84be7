// Interruptions on POSIX systems: every signal that ends a process by
// default and may come from outside.

#include "signals.hpp"

#include "signal_hooks.hpp"
#include "system.hpp"

#include <atomic>
#include <csignal>
#include <ctime>
#include <pthread.h>
#include <string>
#include <unistd.h>
#include <utility>

namespace casegen {

namespace {

// Every signal that ends a process by default and may come from outside, as
// GNU sort cleans up after. The faults (SIGSEGV, SIGBUS, SIGFPE, SIGILL,
// SIGTRAP, SIGSYS) and SIGABRT, which the C and C++ runtimes raise when they
// find themselves broken, are left alone: they mean the program's memory
// cannot be trusted, and the sanitizers report them. SIGXFSZ is one only
// when another process sends it: see on_xfsz.
const int listed[] = {
    SIGHUP,    SIGINT,  SIGQUIT, SIGPIPE, SIGALRM,   SIGTERM,
    SIGUSR1,   SIGUSR2, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF,
#ifdef SIGIO
    SIGIO,
#endif
#if defined(SIGPOLL) && (!defined(SIGIO) || SIGPOLL != SIGIO)
    SIGPOLL,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGLOST
    SIGLOST,
#endif
#ifdef SIGEMT
    SIGEMT,
#endif
};

sigset_t interruptions()
{
    sigset_t set;
    sigemptyset(&set);
    for (int sig : listed)
        sigaddset(&set, sig);
#ifdef SIGRTMIN
    // The real-time signals end a process by default too.
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig)
        sigaddset(&set, sig);
#endif
    return set;
}

// Set while the run is inside a step that an interruption must wait for;
// the first interruption that came meanwhile is kept for the step's end. Flags in
// memory cost nothing, where blocking and unblocking the signals would cost
// two system calls a step, as much as the rest of a small case's work.
std::atomic<bool> holding{false};
std::atomic<int> deferred{0};
std::atomic<void (*)()> clean_up{nullptr};
// The steps held by the threads that write cases side by side, which never
// take an interruption themselves: the run's thread lets them end before it
// cleans up, and once it has begun, none begins.
std::atomic<int> held_elsewhere{0};
std::atomic<bool> ending{false};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free &&
              std::atomic<void (*)()>::is_always_lock_free);

// Set in each thread started without interrupts.
thread_local bool off_the_run = false;

// The signal that wakes a thread started without interrupts from a wait in
// the system: one that ends no process, blocked everywhere but in such a
// wait, with a handler that does nothing, installed without SA_RESTART.
constexpr int wake = SIGURG;
void on_wake(int /*sig*/) {}

// The threads in such a wait now, for the clean-up to wake.
struct waiting_thread {
    std::atomic<int> now{0}; // 0 free, 1 being taken, 2 waiting
    pthread_t who{};
};
constexpr std::size_t most_waiting = 64;
waiting_thread waiting[most_waiting];

void wake_the_waiting()
{
    for (waiting_thread& w : waiting)
        if (w.now.load() == 2)
            (void)pthread_kill(w.who, wake);
}

// A signal handler's frame under an emulator (qemu-user) may not be aligned
// to the 16 bytes that the compiler takes for granted, and the clean-up's
// callees load 16 bytes at once from their stack (a file's id, its stat): on
// x86, where that faults, the frame is aligned again where the clean-up
// starts, for all it calls.
#if defined(__i386__) || defined(__x86_64__)
#define CASEGEN_REALIGNED __attribute__((force_align_arg_pointer))
#else
#define CASEGEN_REALIGNED
#endif

// Every interruption is blocked here, in a handler by its mask and outside
// one by the caller, so that a second signal neither cuts the clean-up short
// nor takes over the end: the first decides.
CASEGEN_REALIGNED void end_with(int sig)
{
    ending = true;
    // Steps are a few system calls each; nanosleep is async-signal-safe.
    // The moment is static: nothing of 16 bytes on the stack, which a
    // signal handler's frame under an emulator may not align.
    static constexpr timespec moment = {0, 100000};
    // A thread that waits in the system is woken until its step ends: a
    // wake that came just before its wait began is made again.
    while (held_elsewhere > 0) {
        wake_the_waiting();
        (void)nanosleep(&moment, nullptr);
    }
    if (void (*const f)() = clean_up.exchange(nullptr))
        f();
    // The default action back in place, the signal is raised while blocked
    // and then let through alone, so that it ends the process at once,
    // before any other that came meanwhile and is still blocked.
    struct sigaction plain = {};
    plain.sa_handler = SIG_DFL;
    sigaction(sig, &plain, nullptr);
    (void)raise(sig);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, sig);
    (void)pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    // A signal that a debugger or an emulator held back: the status says it.
    _exit(128 + sig);
}

void on_interrupt(int sig)
{
    // The first to come decides how the run ends, as it would have outside
    // the step: one held and not yet taken up by the step's end is it.
    int none = 0;
    if (!holding) {
        const int first = deferred.exchange(0);
        end_with(first != 0 ? first : sig);
    } else {
        (void)deferred.compare_exchange_strong(none, sig);
    }
}

// The kernel sends SIGXFSZ to the process whose write meets its file-size
// limit, as that process itself (SI_USER, its own id), and fails the write
// with EFBIG: that write's failure is what is reported, and the signal is
// let pass. Sent by another process (kill -XFSZ), it is an interruption.
// casegen never sends it to itself.
void on_xfsz(int sig, siginfo_t* info, void* /*context*/)
{
    if (info != nullptr && info->si_code == SI_USER && info->si_pid == ::getpid())
        return;
    on_interrupt(sig);
}

std::error_code cannot_handle(int sig, std::string& what)
{
    const std::error_code error = sys::last_error();
    what = "signal " + std::to_string(sig);
    return error;
}

} // namespace

std::error_code sys::catch_interrupts(std::string& what)
{
    struct sigaction handler = {};
    handler.sa_handler = on_interrupt;
    handler.sa_mask = interruptions();
    struct sigaction xfsz = {};
    xfsz.sa_sigaction = on_xfsz;
    xfsz.sa_flags = SA_SIGINFO;
    xfsz.sa_mask = handler.sa_mask;
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sigismember(&handler.sa_mask, sig) != 1)
            continue;
        struct sigaction before;
        if (sigaction(sig, nullptr, &before) != 0)
            return cannot_handle(sig, what);
        // A signal ignored by whoever started the run (nohup, a background
        // job) stays ignored; SIGXFSZ ignored still fails the write.
        if (before.sa_handler == SIG_IGN)
            continue;
        if (sigaction(sig, sig == SIGXFSZ ? &xfsz : &handler, nullptr) != 0)
            return cannot_handle(sig, what);
    }
    // Blocked before any thread starts, so that every thread begins with
    // it blocked, and only a wait lets it in.
    struct sigaction woken = {};
    woken.sa_handler = on_wake;
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, wake);
    if (pthread_sigmask(SIG_BLOCK, &only, nullptr) != 0 || sigaction(wake, &woken, nullptr) != 0)
        return cannot_handle(wake, what);
    return {};
}

void on_interruption(void (*f)()) { clean_up = f; }

bool sys::interruption_waiting() { return deferred != 0 || ending; }

sys::woken_wait::woken_wait()
{
    // The run's own thread is interrupted by the signal itself.
    if (!off_the_run)
        return;
    for (std::size_t k = 0; k < most_waiting; ++k) {
        int free = 0;
        if (!waiting[k].now.compare_exchange_strong(free, 1))
            continue;
        waiting[k].who = pthread_self();
        waiting[k].now.store(2);
        place_ = static_cast<int>(k);
        break;
    }
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, wake);
    (void)pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
}

sys::woken_wait::~woken_wait()
{
    if (!off_the_run)
        return;
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, wake);
    (void)pthread_sigmask(SIG_BLOCK, &only, nullptr);
    if (place_ >= 0)
        waiting[place_].now.store(0);
}

bool sys::woken_wait::stopped() { return ending; }

interrupts_held::interrupts_held()
{
    if (!off_the_run) {
        holding = true;
        return;
    }
    ++held_elsewhere;
    if (!ending)
        return;
    // The run is ending on its own thread, which cleans up what this thread
    // would change: it waits here for the end.
    --held_elsewhere;
    for (;;)
        (void)pause();
}

interrupts_held::~interrupts_held()
{
    if (off_the_run) {
        --held_elsewhere;
        return;
    }
    holding = false;
    // One that comes from here on finds holding false and ends the run
    // itself, with the one held if it is still there. Blocked only when one
    // is held: two system calls a step would cost as much as a small case.
    if (deferred == 0)
        return;
    const sigset_t all = interruptions();
    (void)pthread_sigmask(SIG_BLOCK, &all, nullptr);
    if (const int sig = deferred.exchange(0))
        end_with(sig);
}

std::thread start_without_interrupts(std::function<void()> work)
{
    // A new thread starts with its creator's signal mask: blocked there, the
    // interruptions reach only the run's thread. pthread_sigmask fails only
    // for a bad argument, never for these.
    const sigset_t set = interruptions();
    sigset_t saved;
    (void)pthread_sigmask(SIG_BLOCK, &set, &saved);
    try {
        std::thread t([work = std::move(work)] {
            off_the_run = true;
            work();
        });
        (void)pthread_sigmask(SIG_SETMASK, &saved, nullptr);
        return t;
    } catch (...) {
        (void)pthread_sigmask(SIG_SETMASK, &saved, nullptr);
        throw;
    }
}

} // namespace casegen

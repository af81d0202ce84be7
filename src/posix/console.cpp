// Standard error written at once on POSIX systems.

#include "console.hpp"

#include "system.hpp"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

namespace casegen::console {

namespace {

// Written whole, waiting as a plain write does, but never raising SIGPIPE.
bool written_without_sigpipe(std::string_view text)
{
    // The reader may go before or during the write: SIGPIPE is held off for
    // this thread, and the one that write raises is taken back, unless one
    // from outside was already waiting. A run must not end by a signal, nor
    // with another status, because a line found nobody to read it.
    sigset_t pipe_only;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    sigset_t saved;
    sigset_t waiting;
    (void)pthread_sigmask(SIG_BLOCK, &pipe_only, &saved);
    const bool was_waiting = sigpending(&waiting) == 0 && sigismember(&waiting, SIGPIPE) == 1;
    bool written = true;
    while (!text.empty()) {
        const ssize_t n =
            sys::retry_after_signal([&] { return ::write(2, text.data(), text.size()); });
        if (n <= 0) {
            if (n < 0 && errno == EPIPE && !was_waiting) {
                const timespec none = {0, 0};
                (void)sys::retry_after_signal(
                    [&] { return sigtimedwait(&pipe_only, nullptr, &none); });
            }
            written = false;
            break;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    (void)pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    return written;
}

} // namespace

bool error_is_terminal() { return ::isatty(2) == 1; }

bool output_is_terminal() { return ::isatty(1) == 1; }

bool error_may_wait() { return false; }

bool write_now(std::string_view text)
{
    // A pipe or a terminal says whether there is room; a line is far below
    // PIPE_BUF, so where there is, it goes in whole, at once. A pipe that
    // lost its reader says so too, and is not written to at all.
    pollfd p = {2, POLLOUT, 0};
    const int ready = sys::retry_after_signal([&] { return ::poll(&p, 1, 0); });
    if (ready <= 0 || (p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0 ||
        (p.revents & POLLOUT) == 0)
        return false;
    return written_without_sigpipe(text);
}

void tell(std::string_view text) { (void)written_without_sigpipe(text); }

} // namespace casegen::console

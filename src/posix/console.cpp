// Standard error written at once on POSIX systems.

#include "console.hpp"

#include "system.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <ctime>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

namespace casegen::console {

namespace {

// How long a message may wait for standard error to take it, in
// milliseconds: a finished run is never held by a reader that does not read.
constexpr long patience_ms = 2000;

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

void tell(std::string_view text)
{
    // A pipe says when it has room for PIPE_BUF bytes, which then go in at
    // once: written in pieces of that size, the text never waits in a write,
    // only in poll, for as long as the run may wait. Once a text waited in
    // vain, the next ones take only what goes in at once.
    static bool stalled = false;
    timespec start;
    (void)clock_gettime(CLOCK_MONOTONIC, &start);
    while (!text.empty()) {
        timespec now;
        (void)clock_gettime(CLOCK_MONOTONIC, &now);
        const long waited =
            (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1'000'000;
        pollfd p = {2, POLLOUT, 0};
        const int ready = ::poll(
            &p, 1, stalled ? 0 : static_cast<int>(patience_ms - std::min(waited, patience_ms)));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0 || (p.revents & POLLNVAL) != 0) {
            stalled = stalled || ready == 0;
            return;
        }
        const std::size_t piece = std::min<std::size_t>(text.size(), PIPE_BUF);
        if (!written_without_sigpipe(text.substr(0, piece)))
            return;
        text.remove_prefix(piece);
    }
}

} // namespace casegen::console

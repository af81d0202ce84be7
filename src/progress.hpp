// How far a run or a check is, and a line on standard error that tells it.

#pragma once

#include "sink.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace casegen::progress {

// What the run has done so far, added to by every thread that writes a
// case; relaxed, since a line a moment old is as good as any.
struct counters {
    std::atomic<std::uint64_t> bytes{0};
    std::atomic<std::int64_t> case_number{0};
};
inline counters done;

// A sink that counts the bytes it hands on to another, a file or a
// comparison: put in front of it only when the progress is shown, so that a
// run without it counts nothing.
class counted final : public sink {
public:
    sink& through(sink& to)
    {
        to_ = &to;
        return *this;
    }
    void take(const char* p, std::size_t n) override
    {
        done.bytes.fetch_add(n, std::memory_order_relaxed);
        to_->take(p, n);
    }
    bool wants_more() const override { return to_->wants_more(); }
    std::size_t block() const override { return to_->block(); }

private:
    sink* to_ = nullptr;
};

// A count of bytes in dd's units, powers of 1000 with one decimal ("1.7
// GB"), then `per` ("/s").
std::string amount(double bytes, const char* per);

// The bytes a run is to write or check in all, known before its first byte
// where the sizes come from a regular file; `about` where some cases' files
// can only be estimated.
struct whole {
    std::uint64_t bytes = 0;
    bool about = false;
};

// What a line tells of one moment of the run.
struct moment {
    std::int64_t case_number = 0;
    std::int64_t cases = 0;
    std::uint64_t bytes = 0; // so far
    double seconds = 0;      // since the start
    double recent = 0;       // bytes a second over the last few seconds; 0 until known
};

// The line of a moment: with the whole, "case 12 of 30: 640 MB of about
// 1.47 GB (43 %), 1.2 GB/s, 0:01 left", the rate the recent one, and the
// share held at 99 % once the bytes pass an estimate; without it, "case 12
// of 30: N bytes (X MB) written, T s, R MB/s", the rate since the start.
std::string line_text(const moment& m, const char* verb, const std::optional<whole>& total);

// A terminal's line is rewritten at each tick. A file or a pipe, read back
// as a log, gets a whole line at every `logged_every` instead.
constexpr std::chrono::milliseconds tick{500};
constexpr std::chrono::seconds logged_every{5};
static_assert(logged_every % tick == std::chrono::milliseconds::zero());
// The rate is that of the last few seconds, from a sample at each tick:
// one more than the ticks they span, for the sample at their start.
constexpr std::chrono::seconds rate_over{5};
constexpr std::size_t rate_samples = static_cast<std::size_t>(rate_over / tick) + 1;

inline void at_case(std::int64_t i) { done.case_number.store(i, std::memory_order_relaxed); }

using thread_start = std::function<std::thread(std::function<void()>)>;

// While it lives, a thread of its own tells on standard error the case and
// of how many, the bytes and the rate: at a terminal, by rewriting one line
// a few times a second; into a file or a pipe, in a whole line every few
// seconds, never joined to the next by a carriage return. Where no thread
// can be started, nothing is shown: the run is the same.
// A line that standard error cannot take at once (a pipe nobody reads) is
// dropped, and the lock is never held across a write, so that whatever
// standard error does, the run ends when its files are written.
class display {
public:
    // `verb` is what is done to the files ("written", "checked"); `total`,
    // where it is known, the bytes of them all.
    display(const char* verb, std::int64_t cases, const thread_start& start,
            std::optional<whole> total = std::nullopt);
    display(const display&) = delete;
    display& operator=(const display&) = delete;
    // Stops the thread, and, so that a failure's message starts a line of
    // its own, clears the line it left on a terminal (elsewhere every line
    // is whole).
    ~display();
    // The last line: the files and the bytes, in all.
    void finish();
    // Before a line of the check's report: where it goes to the terminal
    // that shows the progress, the progress line is cleared first, and is
    // not rewritten until the lock returned is let go, once the report line
    // is written.
    std::unique_lock<std::mutex> before_report();

private:
    // What the thread shares with the run. Held by both, since a thread
    // caught in a write that waits is left to end with the process.
    struct line;

    // Whether the thread stopped; false when it was left in its write.
    bool stop();

    std::shared_ptr<line> line_;
    std::thread thread_;
    thread_start start_;
    bool left_ = false; // the thread was left in its write
};

} // namespace casegen::progress

// How far a run or a check is, and a line on standard error that tells it.

#include "progress.hpp"

#include "console.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <new>
#include <system_error>

namespace casegen::progress {

std::string amount(double bytes, const char* per)
{
    const char* units[] = {"B", "kB", "MB", "GB", "TB", "PB", "EB"};
    std::size_t u = 0;
    for (; bytes >= 1000 && u + 1 < std::size(units); ++u)
        bytes /= 1000;
    char s[32];
    (void)std::snprintf(s, sizeof s, u == 0 ? "%.0f %s%s" : "%.1f %s%s", bytes, units[u], per);
    return s;
}

namespace {

std::string seconds(double s)
{
    char text[32];
    (void)std::snprintf(text, sizeof text, "%.1f s", s);
    return text;
}

// A count of bytes in the same units, to three figures ("640 MB", "1.47
// GB"), so that a share of a whole is seen to move.
std::string figures(double bytes)
{
    const char* units[] = {"B", "kB", "MB", "GB", "TB", "PB", "EB"};
    std::size_t u = 0;
    for (; bytes >= 999.5 && u + 1 < std::size(units); ++u)
        bytes /= 1000;
    const int decimals = u == 0 || bytes >= 99.95 ? 0 : bytes >= 9.995 ? 1 : 2;
    char s[32];
    (void)std::snprintf(s, sizeof s, "%.*f %s", decimals, bytes, units[u]);
    return s;
}

// A time to come as a clock shows it, m:ss or h:mm:ss; "--" where it is
// past telling.
std::string clock_time(double s)
{
    if (!(s >= 0 && s < 1e9))
        return "--";
    // Below 1e9 s, the hours fit an int.
    const auto whole = static_cast<long long>(std::ceil(s));
    const int hours = static_cast<int>(whole / 3600);
    const int minutes = static_cast<int>(whole / 60 % 60);
    const int secs = static_cast<int>(whole % 60);
    char text[32];
    if (hours == 0)
        (void)std::snprintf(text, sizeof text, "%d:%02d", minutes, secs);
    else
        (void)std::snprintf(text, sizeof text, "%d:%02d:%02d", hours, minutes, secs);
    return text;
}

// "N bytes (X MB) written, T s, R MB/s": the bytes so far, and their rate
// since the start.
std::string tally(std::uint64_t bytes, double s, const char* verb)
{
    return std::to_string(bytes) + " bytes (" + amount(static_cast<double>(bytes), "") + ") " +
        verb + ", " + seconds(s) + ", " + amount(s > 0 ? static_cast<double>(bytes) / s : 0, "/s");
}

} // namespace

std::string line_text(const moment& m, const char* verb, const std::optional<whole>& total)
{
    std::string text =
        "case " + std::to_string(m.case_number) + " of " + std::to_string(m.cases) + ": ";
    if (!total)
        return text + tally(m.bytes, m.seconds, verb);
    const std::uint64_t all = total->bytes;
    // A case done again alone counts its bytes twice, and an estimate may
    // fall short: past the whole, the share waits for the last line.
    unsigned share = 99;
    std::string left = "--";
    if (m.bytes < all) {
        share = std::min(
            99u,
            static_cast<unsigned>(100 * static_cast<double>(m.bytes) / static_cast<double>(all)));
        if (m.recent > 0)
            left = clock_time(static_cast<double>(all - m.bytes) / m.recent);
    } else if (m.bytes == all && !total->about) {
        share = 100;
        left = clock_time(0);
    }
    return text + figures(static_cast<double>(m.bytes)) + " of " + (total->about ? "about " : "") +
        figures(static_cast<double>(all)) + " (" + std::to_string(share) + " %), " +
        amount(m.recent, "/s") + ", " + left + " left";
}

struct display::line {
    const char* verb;
    std::int64_t cases;
    std::optional<whole> total;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    bool terminal;         // standard error is one: the line is rewritten, and cleared
    bool report_shares;    // standard output is one too
    bool may_wait;         // a write to standard error may wait for room
    std::size_t width = 0; // of the longest line shown, to be covered when rewritten
    std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;
    bool writing = false; // the thread is writing a line, without the lock

    // The bytes at the last few ticks, for the rate of the last few
    // seconds: a ring, the oldest held after `newest`, the start's first.
    struct sample {
        std::chrono::steady_clock::time_point at;
        std::uint64_t bytes = 0;
    };
    std::array<sample, rate_samples> samples{sample{start, 0}};
    std::size_t newest = 0;
    std::size_t held = 1;

    // The moment of this tick, its sample taken.
    moment sampled(std::chrono::steady_clock::time_point at)
    {
        moment m;
        m.case_number = done.case_number.load(std::memory_order_relaxed);
        m.cases = cases;
        m.bytes = done.bytes.load(std::memory_order_relaxed);
        m.seconds = std::chrono::duration<double>(at - start).count();
        newest = (newest + 1) % samples.size();
        samples[newest] = {at, m.bytes};
        held = std::min(held + 1, samples.size());
        const sample& oldest = samples[(newest + samples.size() + 1 - held) % samples.size()];
        const double s = std::chrono::duration<double>(at - oldest.at).count();
        if (s > 0 && m.bytes >= oldest.bytes)
            m.recent = static_cast<double>(m.bytes - oldest.bytes) / s;
        return m;
    }

    // The text that puts the line in place of the one shown: at a terminal,
    // rewritten in place, as dd's status=progress is, with a carriage
    // return, and spaces over what a longer line left; elsewhere, a line of
    // its own.
    std::string over(const std::string& text, bool last) const
    {
        if (!terminal)
            return text + '\n';
        std::string all = width > 0 ? "\r" + text : text;
        if (text.size() < width)
            all.append(width - text.size(), ' ');
        if (last)
            all += '\n';
        return all;
    }

    void clear()
    {
        if (width == 0)
            return;
        std::string blank(width + 2, ' ');
        blank.front() = '\r';
        blank.back() = '\r';
        if (console::write_now(blank))
            width = 0;
    }
};

display::display(const char* verb, std::int64_t cases, const thread_start& start,
                 std::optional<whole> total)
    : start_(start)
{
    const bool terminal = console::error_is_terminal();
    line_ = std::make_shared<line>();
    line_->verb = verb;
    line_->cases = cases;
    line_->total = total;
    line_->terminal = terminal;
    line_->report_shares = terminal && console::output_is_terminal();
    line_->may_wait = console::error_may_wait();
    try {
        thread_ = start([shared = line_] {
            line& l = *shared;
            constexpr auto ticks_a_line = logged_every / tick;
            std::int64_t ticks = 0;
            std::unique_lock<std::mutex> lock(l.mutex);
            while (!l.wake.wait_for(lock, tick, [&] { return l.stopping; })) {
                // Every tick takes its sample, for the rate; a file or a pipe
                // is given a line at every few alone.
                const moment m = l.sampled(std::chrono::steady_clock::now());
                if (!l.terminal && ++ticks % ticks_a_line != 0)
                    continue;
                // A line that finds no memory is not shown: an exception
                // that left the thread would end the process with the case
                // in progress half written.
                std::string text;
                std::string all;
                try {
                    text = line_text(m, l.verb, l.total);
                    all = l.over(text, false);
                } catch (const std::bad_alloc&) {
                    continue;
                }
                // Written without the lock, so that the run, which takes it
                // to stop the thread or to clear the line, never waits on
                // standard error.
                l.writing = true;
                lock.unlock();
                const bool shown = console::write_now(all);
                lock.lock();
                l.writing = false;
                if (shown && l.terminal)
                    l.width = std::max(l.width, text.size());
                l.wake.notify_all();
            }
        });
    } catch (const std::system_error&) {
        // Shown or not, the files are the same.
    } catch (const std::bad_alloc&) {
        // Nor does a lack of memory for the thread change them.
    }
}

display::~display()
{
    if (stop())
        line_->clear();
}

bool display::stop()
{
    if (!thread_.joinable())
        return !left_;
    line& l = *line_;
    bool caught = false;
    {
        std::unique_lock<std::mutex> lock(l.mutex);
        l.stopping = true;
        // A write that cannot wait is let end. One that may (a Windows pipe,
        // which does not tell its room) and is under way is not waited for:
        // the thread is left in it, to end with the process.
        if (!l.may_wait)
            l.wake.wait(lock, [&] { return !l.writing; });
        caught = l.writing;
    }
    l.wake.notify_all();
    if (caught) {
        thread_.detach();
        left_ = true;
        return false;
    }
    thread_.join();
    return true;
}

void display::finish()
{
    // Where the thread is left in a write, standard error takes no more.
    if (!stop())
        return;
    const std::int64_t files = 2 * done.case_number.load(std::memory_order_relaxed);
    line& l = *line_;
    std::string last;
    try {
        const double s =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - l.start).count();
        last = l.over(std::to_string(files) + " files, " +
                          tally(done.bytes.load(std::memory_order_relaxed), s, l.verb),
                      true);
    } catch (const std::bad_alloc&) {
        return;
    }
    l.width = 0;
    if (!l.may_wait) {
        (void)console::write_now(last);
        return;
    }
    // A Windows pipe does not tell its room, and a write to a full one waits
    // for a reader that may never come: the last line goes from a thread of
    // its own, waited for a moment, and else left in its write, to end with
    // the process.
    try {
        std::unique_lock<std::mutex> lock(l.mutex);
        l.writing = true;
        std::thread writer = start_([shared = line_, last] {
            (void)console::write_now(last);
            const std::lock_guard<std::mutex> done_writing(shared->mutex);
            shared->writing = false;
            shared->wake.notify_all();
        });
        if (l.wake.wait_for(lock, std::chrono::milliseconds(200), [&] { return !l.writing; }))
            writer.join();
        else
            writer.detach();
    } catch (const std::system_error&) {
        l.writing = false; // no thread: no last line
    } catch (const std::bad_alloc&) {
        l.writing = false;
    }
}

std::unique_lock<std::mutex> display::before_report()
{
    line& l = *line_;
    std::unique_lock<std::mutex> lock(l.mutex);
    if (!l.report_shares) {
        lock.unlock();
        return lock;
    }
    // A line on its way would land between the clearing and the report.
    l.wake.wait(lock, [&] { return !l.writing; });
    l.clear();
    return lock;
}

} // namespace casegen::progress

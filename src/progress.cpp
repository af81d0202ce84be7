// How far a run or a check is, and a line on standard error that tells it.

#include "progress.hpp"

#include "console.hpp"

#include <algorithm>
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

} // namespace

struct display::line {
    const char* verb;
    std::int64_t cases;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    bool terminal;         // standard error is one: the line is rewritten, and cleared
    bool report_shares;    // standard output is one too
    bool may_wait;         // a write to standard error may wait for room
    std::size_t width = 0; // of the longest line shown, to be covered when rewritten
    std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;
    bool writing = false; // the thread is writing a line, without the lock

    // "N bytes (X MB) written, T s, R MB/s": the bytes so far, and their rate.
    std::string tally() const
    {
        const double s =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const std::uint64_t bytes = done.bytes.load(std::memory_order_relaxed);
        return std::to_string(bytes) + " bytes (" + amount(static_cast<double>(bytes), "") + ") " +
            verb + ", " + seconds(s) + ", " +
            amount(s > 0 ? static_cast<double>(bytes) / s : 0, "/s");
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

display::display(const char* verb, std::int64_t cases, const thread_start& start) : start_(start)
{
    const bool terminal = console::error_is_terminal();
    line_ = std::make_shared<line>();
    line_->verb = verb;
    line_->cases = cases;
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
                // A file or a pipe is given a line at every few ticks alone.
                if (!l.terminal && ++ticks % ticks_a_line != 0)
                    continue;
                // A line that finds no memory is not shown: an exception
                // that left the thread would end the process with the case
                // in progress half written.
                std::string text;
                std::string all;
                try {
                    text = "case " +
                        std::to_string(done.case_number.load(std::memory_order_relaxed)) + " of " +
                        std::to_string(l.cases) + ": " + l.tally();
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
        last = l.over(std::to_string(files) + " files, " + l.tally(), true);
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

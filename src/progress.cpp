// How far a run or a check is, and a line on standard error that tells it.

#include "progress.hpp"

#include "console.hpp"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <new>
#include <system_error>

namespace casegen::progress {

namespace {

// dd's units: powers of 1000, one decimal.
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

std::string seconds(double s)
{
    char text[32];
    (void)std::snprintf(text, sizeof text, "%.1f s", s);
    return text;
}

} // namespace

display::display(const char* verb, std::int64_t cases, const thread_start& start)
    : verb_(verb), cases_(cases), terminal_(console::error_is_terminal()),
      report_shares_(terminal_ && console::output_is_terminal())
{
    try {
        thread_ = start([this] {
            std::unique_lock<std::mutex> lock(mutex_);
            while (!wake_.wait_for(lock, std::chrono::milliseconds(500),
                                   [this] { return stopping_; })) {
                // A line that finds no memory is not shown: an exception
                // that left the thread would end the process with the case
                // in progress half written.
                std::string line;
                std::string text;
                try {
                    line = "case " +
                        std::to_string(done.case_number.load(std::memory_order_relaxed)) + " of " +
                        std::to_string(cases_) + ": " + tally();
                    text = over(line, false);
                } catch (const std::bad_alloc&) {
                    continue;
                }
                // Written without the lock, so that the run, which takes it
                // to stop the thread or to clear the line, never waits on
                // standard error; and at once or not at all, so that the
                // stop never waits on the write.
                writing_ = true;
                lock.unlock();
                const bool shown = console::write_now(text);
                lock.lock();
                writing_ = false;
                if (shown)
                    width_ = std::max(width_, line.size());
                wake_.notify_all();
            }
        });
    } catch (const std::system_error&) {
        // Shown or not, the files are the same.
    }
}

display::~display()
{
    stop();
    if (width_ == 0)
        return;
    if (terminal_)
        clear();
    else
        (void)console::write_now("\n");
}

void display::stop()
{
    if (!thread_.joinable())
        return;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void display::finish()
{
    stop();
    const std::int64_t files = 2 * done.case_number.load(std::memory_order_relaxed);
    (void)console::write_now(over(std::to_string(files) + " files, " + tally(), true));
    width_ = 0;
}

std::unique_lock<std::mutex> display::before_report()
{
    std::unique_lock<std::mutex> lock(mutex_);
    if (!report_shares_) {
        lock.unlock();
        return lock;
    }
    // A line on its way would land between the clearing and the report.
    wake_.wait(lock, [this] { return !writing_; });
    clear();
    return lock;
}

void display::clear()
{
    if (width_ == 0)
        return;
    std::string blank(width_ + 2, ' ');
    blank.front() = '\r';
    blank.back() = '\r';
    if (console::write_now(blank))
        width_ = 0;
}

std::string display::tally() const
{
    const double s =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    const std::uint64_t bytes = done.bytes.load(std::memory_order_relaxed);
    return std::to_string(bytes) + " bytes (" + amount(static_cast<double>(bytes), "") + ") " +
        verb_ + ", " + seconds(s) + ", " + amount(s > 0 ? static_cast<double>(bytes) / s : 0, "/s");
}

std::string display::over(const std::string& line, bool last) const
{
    // Rewritten in place, as dd's status=progress is: a carriage return,
    // and spaces over what a longer line left.
    std::string text = width_ > 0 ? "\r" + line : line;
    if (line.size() < width_)
        text.append(width_ - line.size(), ' ');
    if (last)
        text += '\n';
    return text;
}

} // namespace casegen::progress

// A file compared, block by block, with the bytes it should hold.

#include "compare.hpp"

#include "failure.hpp"
#include "system.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

namespace casegen {

namespace {

// The line breaks in n bytes at p. A file holds a few, so that memchr skips
// a block at once where a count byte by byte would cost as much as the
// comparison.
std::uint64_t newlines(const char* p, std::size_t n)
{
    std::uint64_t count = 0;
    for (const char* end = p + n;
         (p = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)))) !=
         nullptr;
         ++p)
        ++count;
    return count;
}

} // namespace

read_calls comparison_calls = {sys::open_for_reading, sys::read, sys::close};

comparison::~comparison() { abandon(); }

bool comparison::ready()
{
    if (!buf_)
        buf_.reset(sys::allocate_pages(capacity));
    return buf_ != nullptr;
}

void comparison::open(const char* name)
{
    if (!ready())
        throw std::bad_alloc();
    // A file left open by a case that was stopped, or failed, on the lane
    // that now takes up another: it would stay open until the run ends.
    abandon();
    name_ = name;
    have_ = 0;
    at_ = 0;
    matched_ = 0;
    line_ = 1;
    last_ = '\0';
    one_line_ = false;
    what_.reset();
    seen_ = newline::as_expected;
    // The open looks at what stands at the name and opens only a regular
    // file, the one it looked at: opening a FIFO would release a writer
    // waiting at its other end, and opening a device runs its driver.
    fd_ = comparison_calls.open(name);
    if (fd_ >= 0)
        return;
    if (errno == ENOENT)
        what_ = verdict::missing;
    else if (errno == sys::not_regular_file || errno == EISDIR)
        what_ = verdict::not_regular;
    else
        throw_system_failure("cannot read ", name_);
}

void comparison::start_at(std::uint64_t from, char before)
{
    last_ = before;
    one_line_ = true;
    if (fd_ < 0)
        return;
    if (const std::error_code error = sys::seek_to(fd_, from))
        throw system_failure("cannot read ", name_, error);
}

std::optional<std::uint64_t> comparison::find_near(std::uint64_t around, std::uint64_t reach,
                                                   std::string_view text)
{
    if (fd_ < 0 || text.empty() || text.size() >= capacity)
        return std::nullopt;
    // The window is read in blocks that overlap by the text and the space
    // before it, so that no place in it is missed.
    const std::uint64_t first = around > reach ? around - reach - 1 : 0;
    const std::uint64_t end = around + reach + text.size();
    const std::size_t overlap = text.size();
    std::optional<std::uint64_t> best;
    const auto distance = [&](std::uint64_t at) { return at > around ? at - around : around - at; };
    if (const std::error_code error = sys::seek_to(fd_, first))
        throw system_failure("cannot read ", name_, error);
    std::size_t got = 0; // in the buffer, read from `base` on
    for (std::uint64_t base = first; base + overlap < end;) {
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(capacity, end - base));
        bool ended = false;
        while (got < want && !ended) {
            const sys::result<std::size_t> n =
                sys::safe_read(comparison_calls.read, fd_, buf_.get() + got, want - got);
            if (!n)
                throw system_failure("cannot read ", name_, n.error());
            ended = n.value() == 0;
            got += n.value();
        }
        const std::string_view window(buf_.get(), got);
        for (std::size_t k = window.find(text, 1); k != std::string_view::npos;
             k = window.find(text, k + 1))
            if (window[k - 1] == ' ' && (!best || distance(base + k) < distance(*best)))
                best = base + k;
        if (ended || got <= overlap)
            break;
        std::memmove(buf_.get(), buf_.get() + got - overlap, overlap);
        base += got - overlap;
        got = overlap;
    }
    return best;
}

void comparison::take(const char* p, std::size_t n)
{
    while (n > 0 && wants_more()) {
        if (at_ == have_ && !fill()) {
            what_ = verdict::shorter;
            return;
        }
        const char* here = buf_.get() + at_;
        const std::size_t k = std::min(n, have_ - at_);
        // The lines are counted only where the bytes agree, up to the first
        // that does not.
        std::size_t same = k;
        if (std::memcmp(p, here, k) != 0) {
            same = static_cast<std::size_t>(std::mismatch(p, p + k, here).first - p);
            what_ = verdict::differs;
            const char before = same > 0 ? p[same - 1] : last_;
            seen_ = line_break_seen(p[same], here[same], before, at_ + same + 1);
        }
        if (!one_line_)
            line_ += newlines(p, same);
        if (same > 0)
            last_ = p[same - 1];
        matched_ += same;
        at_ += k;
        p += k;
        n -= k;
    }
}

comparison::result comparison::finish()
{
    if (!what_)
        what_ = at_ < have_ || fill() ? verdict::longer : verdict::same;
    close_file();
    // A difference is at the byte after those matched; an end, after the
    // last of them, which a line break ends the line of.
    if (what_ == verdict::differs)
        return {*what_, matched_ + 1, line_, seen_};
    return {*what_, matched_, matched_ > 0 && last_ == '\n' ? line_ - 1 : line_, seen_};
}

comparison::result comparison::finish_range()
{
    if (!what_)
        what_ = verdict::same;
    close_file();
    if (what_ == verdict::differs)
        return {*what_, matched_ + 1, line_, seen_};
    return {*what_, matched_, matched_ > 0 && last_ == '\n' ? line_ - 1 : line_, seen_};
}

void comparison::abandon()
{
    if (fd_ >= 0)
        (void)comparison_calls.close(fd_);
    fd_ = -1;
}

comparison::newline comparison::line_break_seen(char due, char found, char before, std::size_t next)
{
    // Only where the file holds the other line break whole: a CR LF where
    // a bare LF is due, or a bare LF where a CR LF is due (the byte before
    // the file's LF matched one that is not a CR, and this program writes a
    // CR only before an LF). A lone CR, a doubled one or a file cut after
    // its CR holds neither, and the line break in force is never named.
    if (due == '\r' && found == '\n')
        return newline::lf;
    if (due != '\n' || found != '\r' || before == '\r')
        return newline::as_expected;
    if (next < have_)
        return buf_[next] == '\n' ? newline::crlf : newline::as_expected;
    // The CR ends the block read: the file's next byte, if it has one,
    // tells.
    char after = '\0';
    const sys::result<std::size_t> n = sys::safe_read(comparison_calls.read, fd_, &after, 1);
    if (!n)
        throw system_failure("cannot read ", name_, n.error());
    return n.value() == 1 && after == '\n' ? newline::crlf : newline::as_expected;
}

bool comparison::fill()
{
    const sys::result<std::size_t> n =
        sys::safe_read(comparison_calls.read, fd_, buf_.get(), capacity);
    if (!n)
        throw system_failure("cannot read ", name_, n.error());
    have_ = n.value();
    at_ = 0;
    return n.value() > 0;
}

void comparison::close_file()
{
    const int fd = fd_;
    fd_ = -1;
    // Nothing was written to it: a failed close loses nothing, but it is
    // trouble all the same.
    if (fd >= 0 && comparison_calls.close(fd) != 0)
        throw system_failure("cannot close ", name_);
}

} // namespace casegen

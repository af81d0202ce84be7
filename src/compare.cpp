#include "compare.hpp"

#include "failure.hpp"
#include "waiting.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace casegen {

namespace {

#ifdef _WIN32

int open_for_reading(const char* name) { return ::_open(name, _O_RDONLY | _O_BINARY); }

long read_some(int fd, char* p, unsigned n) { return ::_read(fd, p, n); }

int close_file(int fd) { return ::_close(fd); }

#else

int open_for_reading(const char* name)
{
    // Not blocking: a FIFO at the name opens at once, and is then found to
    // be no regular file without a byte read.
    int fd;
    do
        fd = ::open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    return fd;
}

long read_some(int fd, char* p, unsigned n) { return static_cast<long>(::read(fd, p, n)); }

int close_file(int fd) { return ::close(fd); }

#endif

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

read_calls comparison_calls = {open_for_reading, read_some, close_file};

comparison::~comparison() { abandon(); }

void comparison::open(const char* name)
{
    if (!buf_) {
        buf_.reset(static_cast<char*>(std::malloc(capacity)));
        if (!buf_)
            throw std::bad_alloc();
    }
    name_ = name;
    have_ = 0;
    at_ = 0;
    matched_ = 0;
    line_ = 1;
    what_ = verdict::same;
    fd_ = comparison_calls.open(name);
    struct stat st;
    if (fd_ < 0) {
        const int error = errno;
        if (error == ENOENT) {
            what_ = verdict::missing;
            return;
        }
        // Windows cannot open a directory as a file at all.
        if (::stat(name, &st) == 0 && !S_ISREG(st.st_mode)) {
            what_ = verdict::not_regular;
            return;
        }
        errno = error;
        throw system_failure("cannot read ", name_);
    }
    if (::fstat(fd_, &st) != 0)
        throw system_failure("cannot read ", name_);
    if (!S_ISREG(st.st_mode)) {
        close_file();
        what_ = verdict::not_regular;
    }
}

void comparison::take(const char* p, std::size_t n)
{
    while (n > 0 && !settled()) {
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
        }
        line_ += newlines(p, same);
        matched_ += same;
        at_ += k;
        p += k;
        n -= k;
    }
}

comparison::result comparison::finish()
{
    if (what_ == verdict::same && (at_ < have_ || fill()))
        what_ = verdict::longer;
    close_file();
    const std::uint64_t byte = what_ == verdict::differs ? matched_ + 1 : matched_;
    return {what_, byte, line_};
}

void comparison::abandon()
{
    if (fd_ >= 0)
        (void)comparison_calls.close(fd_);
    fd_ = -1;
}

bool comparison::fill()
{
    long n;
    do
        n = comparison_calls.read(fd_, buf_.get(), static_cast<unsigned>(capacity));
    while (n < 0 && waiting::again(errno, fd_, false));
    if (n < 0)
        throw system_failure("cannot read ", name_);
    have_ = static_cast<std::size_t>(n);
    at_ = 0;
    return n > 0;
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

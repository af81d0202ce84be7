#include "writer.hpp"

#include "compare.hpp"
#include "failure.hpp"
#include "waiting.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <numeric>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace casegen {

namespace {

#ifdef _WIN32

// Removes a file that the run has just created or truncated, through its
// own handle: it goes when the handle is closed.
void remove_on_close(HANDLE h)
{
    FILE_DISPOSITION_INFO gone = {};
    gone.DeleteFile = TRUE;
    (void)SetFileInformationByHandle(h, FileDispositionInfo, &gone, sizeof gone);
}

int create(const char* name)
{
    // With delete access, so that a file that another program holds open
    // without sharing its deletion (as the C runtime's fopen does) fails
    // here, untouched, instead of being truncated and then left behind
    // because the run could not remove it. Shared for deletion, so that an
    // interrupted run can remove the file of the case in progress while it
    // is still open.
    HANDLE h = CreateFileA(name, GENERIC_WRITE | DELETE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        errno = errno_of(GetLastError());
        return -1;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
        const int e = errno;
        remove_on_close(h);
        (void)CloseHandle(h);
        errno = e;
    }
    return fd;
}

#else

int create(const char* name)
{
    // Not blocking: a FIFO at the name with no reader fails at once, where it
    // would hold the run while its interruptions wait. A regular file does
    // not notice; the writes wait for any other file.
    int fd;
    do
        fd = ::open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0666);
    while (fd < 0 && errno == EINTR);
    return fd;
}

#endif

int close_file(int fd) { return ::close(fd); }

long write_some(int fd, const char* p, unsigned n) { return static_cast<long>(::write(fd, p, n)); }

} // namespace

file_calls writer_calls = {create, write_some, close_file};

writer::writer() noexcept : buf_(static_cast<char*>(std::malloc(capacity))) {}

writer::~writer() { abandon(); }

void writer::abandon()
{
    // Only reached with a file open when a failure is on its way up; the
    // failure is what gets reported, so this close is not checked.
    if (fd_ >= 0)
        (void)writer_calls.close(fd_);
    fd_ = -1;
    used_ = 0;
}

void writer::open(const char* name)
{
    name_ = name;
    used_ = 0;
    fd_ = writer_calls.create(name);
    if (fd_ < 0)
        throw system_failure("cannot create ", name_);
}

std::intptr_t writer::handle() const
{
#ifdef _WIN32
    return _get_osfhandle(fd_);
#else
    return fd_;
#endif
}

void writer::close()
{
    finish();
    int fd = fd_;
    fd_ = -1;
    // A close interrupted by a signal has still released the descriptor, so
    // it is not retried; its failure is reported like any other.
    if (writer_calls.close(fd) != 0)
        throw system_failure("cannot close ", name_);
}

void writer::compare_with(comparison& c)
{
    used_ = 0;
    against_ = &c;
}

void writer::end_comparison()
{
    finish();
    against_ = nullptr;
}

bool writer::settled() const { return against_ != nullptr && against_->settled(); }

void writer::put(std::string_view bytes)
{
    // A large block goes out as it is, but for the bytes that complete the
    // buffer's last page and the block's own last part page: copying it all
    // into the buffer first would cost about as much as the write.
    if (bytes.size() >= large) {
        if (capacity - used_ < page)
            flush();
        const std::size_t head = (page - used_ % page) % page;
        std::memcpy(buf_.get() + used_, bytes.data(), head);
        used_ += head;
        bytes.remove_prefix(head);
        flush();
        const std::size_t whole = bytes.size() / page * page;
        write_all(bytes.data(), whole);
        used_ = bytes.size() - whole;
        std::memcpy(buf_.get(), bytes.data() + whole, used_);
        return;
    }
    if (capacity - used_ < bytes.size())
        flush();
    std::memcpy(buf_.get() + used_, bytes.data(), bytes.size());
    used_ += bytes.size();
}

void writer::repeat(std::string_view token, std::uint64_t count)
{
    // Every count here is of whole tokens or whole blocks, never of bytes:
    // a count may be near 2^63 and a token 21 bytes long, so their product
    // in bytes would wrap.
    const std::size_t len = token.size();
    char* p = buf_.get();
    if (count <= (capacity - used_) / len) {
        copies(token, count);
        return;
    }
    // Formatting a copy costs more than writing it: fill a block with copies
    // once and write it again and again. The buffer is filled first and its
    // whole pages written; then the block starts where the copies stand in
    // the token, and holds whole tokens and whole pages, so that every write
    // ends on a page and the next block starts as this one did. (What was
    // buffered before goes out first, so that the block's start is a copy's.)
    if (capacity - used_ < 2 * page)
        flush();
    const std::uint64_t fill = std::min<std::uint64_t>(count, (capacity - used_) / len);
    copies(token, fill);
    count -= fill;
    flush();
    // The bytes left in the buffer (less than a page) end on a whole copy.
    const std::size_t phase = (len - used_ % len) % len;
    const std::size_t period = std::lcm(len, page);
    const std::size_t block = capacity / period * period;
    const std::uint64_t per_block = block / len;
    // The bytes still to write, the buffered ones first, as whole blocks and
    // a head of a block: blocks * block + rest, where blocks cannot wrap as
    // it counts at most count / per_block + 1.
    std::uint64_t blocks = count / per_block;
    std::size_t rest = used_ + static_cast<std::size_t>(count % per_block) * len;
    blocks += rest / block;
    rest %= block;
    if (blocks == 0) {
        copies(token, count);
        return;
    }
    char turned[max_token];
    std::memcpy(turned, token.data() + phase, len - phase);
    std::memcpy(turned + len - phase, token.data(), phase);
    for (std::size_t k = 0; k < block; k += len)
        std::memcpy(p + k, turned, len);
    for (; blocks > 0 && !settled(); --blocks)
        write_all(p, block);
    // What remains is the head of the block.
    used_ = rest;
}

void writer::copies(std::string_view token, std::uint64_t count)
{
    for (char* p = buf_.get(); count > 0; --count, used_ += token.size())
        std::memcpy(p + used_, token.data(), token.size());
}

void writer::flush()
{
    const std::size_t whole = used_ / page * page;
    write_all(buf_.get(), whole);
    used_ -= whole;
    std::memmove(buf_.get(), buf_.get() + whole, used_);
}

void writer::finish()
{
    write_all(buf_.get(), used_);
    used_ = 0;
}

void writer::write_all(const char* p, std::size_t n)
{
    if (against_ != nullptr) {
        against_->take(p, n);
        return;
    }
    while (n > 0) {
        // Large blocks, but no more than one call can take on every platform.
        unsigned chunk = n < (1u << 30) ? static_cast<unsigned>(n) : 1u << 30;
        const long done = writer_calls.write(fd_, p, chunk);
        if (done < 0 && waiting::again(errno, fd_, true))
            continue;
        if (done < 0)
            throw system_failure("cannot write ", name_);
        if (done == 0) {
            errno = ENOSPC;
            throw system_failure("cannot write ", name_);
        }
        p += done;
        n -= static_cast<std::size_t>(done);
    }
}

} // namespace casegen

#include "writer.hpp"

#include "failure.hpp"
#include "waiting.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <numeric>
#include <string>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

#ifdef _WIN32

int create(const char* name)
{
    // Shared for deletion, so that an interrupted run can remove the file of
    // the case in progress while it is still open.
    HANDLE h =
        CreateFileA(name, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        errno = errno_of(GetLastError());
        return -1;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
        const int e = errno;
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

writer::writer() : buf_(new char[capacity]) {}

writer::~writer()
{
    // Only reached with a file open when a failure is on its way up; the
    // failure is what gets reported, so this close is not checked.
    if (fd_ >= 0)
        writer_calls.close(fd_);
}

void writer::open(const char* name)
{
    name_ = name;
    used_ = 0;
    fd_ = writer_calls.create(name);
    if (fd_ < 0)
        throw system_failure(std::string("cannot create ") + name);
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
        throw system_failure(std::string("cannot close ") + name_);
}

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
    const std::size_t len = token.size();
    char* p = buf_.get();
    if (count <= (capacity - used_) / len) {
        for (; count > 0; --count, used_ += len)
            std::memcpy(p + used_, token.data(), len);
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
    for (; capacity - used_ >= len; --count, used_ += len)
        std::memcpy(p + used_, token.data(), len);
    flush();
    const std::size_t phase = (len - used_ % len) % len;
    const std::uint64_t left = used_ + count * len; // bytes still to write
    const std::size_t period = std::lcm(len, page);
    const std::size_t block = capacity / period * period;
    if (left < block) {
        for (; count > 0; --count, used_ += len)
            std::memcpy(p + used_, token.data(), len);
        return;
    }
    std::string turned(token.substr(phase));
    turned += token.substr(0, phase);
    for (std::size_t k = 0; k < block; k += len)
        std::memcpy(p + k, turned.data(), len);
    std::uint64_t rest = left;
    for (; rest >= block; rest -= block)
        write_all(p, block);
    // What remains is the head of the block.
    used_ = static_cast<std::size_t>(rest);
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
    while (n > 0) {
        // Large blocks, but no more than one call can take on every platform.
        unsigned chunk = n < (1u << 30) ? static_cast<unsigned>(n) : 1u << 30;
        const long done = writer_calls.write(fd_, p, chunk);
        if (done < 0 && waiting::again(errno, fd_, true))
            continue;
        if (done < 0)
            throw system_failure(std::string("cannot write ") + name_);
        if (done == 0) {
            errno = ENOSPC;
            throw system_failure(std::string("cannot write ") + name_);
        }
        p += done;
        n -= static_cast<std::size_t>(done);
    }
}

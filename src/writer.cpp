#include "writer.hpp"

#include "failure.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#ifndef O_BINARY
#define O_BINARY 0
#endif
#ifndef O_CLOEXEC
#define O_CLOEXEC 0
#endif

writer::writer() : buf_(new char[capacity]) {}

writer::~writer()
{
    // Only reached with a file open when a failure is on its way up; the
    // failure is what gets reported, so this close is not checked.
    if (fd_ >= 0)
        ::close(fd_);
}

void writer::open(const char* name)
{
    name_ = name;
    used_ = 0;
    do
        fd_ = ::open(name, O_WRONLY | O_CREAT | O_TRUNC | O_BINARY | O_CLOEXEC, 0666);
    while (fd_ < 0 && errno == EINTR);
    if (fd_ < 0)
        throw system_failure(std::string("cannot create ") + name);
}

void writer::close()
{
    flush();
    int fd = fd_;
    fd_ = -1;
    // A close interrupted by a signal has still released the descriptor, so
    // it is not retried; its failure is reported like any other.
    if (::close(fd) != 0)
        throw system_failure(std::string("cannot close ") + name_);
}

void writer::put(std::string_view bytes)
{
    // A large block goes out as it is: copying it into the buffer first would
    // cost about as much as the write.
    if (bytes.size() >= capacity / 2) {
        flush();
        write_all(bytes.data(), bytes.size());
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
    // Formatting a copy costs more than writing it: fill the buffer with
    // copies once, write that block again and again, and keep its head as
    // the remainder.
    flush();
    const std::size_t per_block = capacity / len;
    const std::uint64_t fill = count < per_block ? count : per_block;
    for (std::uint64_t k = 0; k < fill; ++k)
        std::memcpy(p + k * len, token.data(), len);
    for (; count >= per_block; count -= per_block)
        write_all(p, per_block * len);
    used_ = static_cast<std::size_t>(count) * len;
}

void writer::flush()
{
    write_all(buf_.get(), used_);
    used_ = 0;
}

void writer::write_all(const char* p, std::size_t n)
{
    while (n > 0) {
        // Large blocks, but no more than one call can take on every platform.
        unsigned chunk = n < (1u << 30) ? static_cast<unsigned>(n) : 1u << 30;
        auto done = ::write(fd_, p, chunk);
        if (done < 0 && errno == EINTR)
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

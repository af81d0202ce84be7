// What every platform's services share: the loops through which bytes move.

#include "system.hpp"

namespace casegen::sys {

namespace {

// No more than one call can take on every platform.
constexpr std::size_t largest_call = std::size_t{1} << 30;

unsigned call_size(std::size_t n)
{
    return static_cast<unsigned>(n < largest_call ? n : largest_call);
}

} // namespace

result<std::size_t> safe_read(read_call read, int fd, char* p, std::size_t n)
{
    long got;
    do
        got = retry_after_signal([&] { return read(fd, p, call_size(n)); });
    while (got < 0 && ready_again(errno, fd, direction::in));
    if (got < 0)
        return {0, last_error()};
    return {static_cast<std::size_t>(got), {}};
}

std::error_code full_write(write_call write, int fd, const char* p, std::size_t n)
{
    while (n > 0) {
        long done;
        do
            done = retry_after_signal([&] { return write(fd, p, call_size(n)); });
        while (done < 0 && ready_again(errno, fd, direction::out));
        if (done < 0)
            return last_error();
        if (done == 0)
            return std::make_error_code(std::errc::no_space_on_device);
        p += done;
        n -= static_cast<std::size_t>(done);
    }
    return {};
}

} // namespace casegen::sys

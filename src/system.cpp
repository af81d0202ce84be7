// What every platform's services share: the loops through which bytes move,
// and the words for a failure.

#include "system.hpp"

#include <cstring>
#include <string>

namespace casegen::sys {

namespace {

// The words for the program's own failures; null for any other value.
const char* own_text(int error)
{
    switch (error) {
    case not_regular_file:
        return not_regular_words();
    case kept_file:
        return "the sizes file cannot be a case's file";
    case open_elsewhere:
        return "it is open in another program";
    default:
        return nullptr;
    }
}

class own_errors : public std::error_category {
public:
    const char* name() const noexcept override { return "casegen"; }
    std::string message(int error) const override
    {
        const char* text = own_text(error);
        return text != nullptr ? text : "unknown error";
    }
};

// Constant-initialized, so that no call waits on its construction.
const own_errors own;

// No more than one call can take on every platform.
constexpr std::size_t largest_call = std::size_t{1} << 30;

unsigned call_size(std::size_t n)
{
    return static_cast<unsigned>(n < largest_call ? n : largest_call);
}

} // namespace

const std::error_category& own_category() { return own; }

std::error_code error_of(int error)
{
    if (own_text(error) != nullptr)
        return {error, own};
    return {error, std::generic_category()};
}

const char* reason(int error)
{
    const char* text = own_text(error);
    return text != nullptr ? text : std::strerror(error);
}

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

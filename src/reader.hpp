// Signed decimal integers from a file descriptor, one at a time.

#pragma once

#include <cstddef>
#include <cstdint>

namespace casegen {

// Whitespace-separated signed decimal integers from a file descriptor, one
// at a time. It reads no further than the number asked for needs, so an
// operator typing sizes sees each case's file appear before the next size.
class reader {
public:
    enum class status { number, end, not_number, out_of_range, failed };

    struct result {
        status what;
        std::int64_t value; // when what is number
        int error;          // errno, when what is failed
    };

    explicit reader(int fd) : fd_(fd) {}

    result next();

private:
    int peek(); // the next byte, -1 at the end of input, -2 on a read error

    int fd_;
    int error_ = 0;
    bool ended_ = false;
    std::size_t pos_ = 0;
    std::size_t len_ = 0;
    unsigned char buf_[4096];
};

// "end of input", "not a number", ... for a message.
const char* describe(const reader::result& r);

} // namespace casegen

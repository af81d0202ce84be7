#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

// Decimal digits without a formatted-output call: two digits at a time from
// a table, written from the right, no allocation and no locale.
namespace digits {

inline constexpr char pairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Writes v into the bytes that end at `end`; returns where they begin.
inline char* backward(char* end, std::uint64_t v)
{
    while (v >= 100) {
        end -= 2;
        std::memcpy(end, pairs + 2 * (v % 100), 2);
        v /= 100;
    }
    if (v >= 10) {
        end -= 2;
        std::memcpy(end, pairs + 2 * v, 2);
    } else {
        *--end = static_cast<char>('0' + v);
    }
    return end;
}

inline unsigned count(std::uint32_t v)
{
    unsigned n = 1;
    for (; v >= 10000; v /= 10000)
        n += 4;
    return v >= 1000 ? n + 3 : v >= 100 ? n + 2 : v >= 10 ? n + 1 : n;
}

// Writes v at p, left to right; returns the end. The hot loops use this.
inline char* forward(char* p, std::uint32_t v)
{
    char* end = p + count(v);
    backward(end, v);
    return end;
}

} // namespace digits

// A signed 64-bit integer in decimal, held in its own buffer.
class decimal {
public:
    explicit decimal(std::int64_t v)
    {
        // The magnitude is taken unsigned so that the smallest value works too.
        auto u = static_cast<std::uint64_t>(v);
        if (v < 0)
            u = ~u + 1;
        start_ = digits::backward(buf_ + sizeof buf_, u);
        if (v < 0)
            *--start_ = '-';
    }

    std::string_view view() const
    {
        return {start_, static_cast<std::size_t>(buf_ + sizeof buf_ - start_)};
    }

private:
    char buf_[20];
    char* start_;
};

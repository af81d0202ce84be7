// Decimal digits without a formatted-output call.

#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string_view>

namespace casegen {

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

// Four digits, zero-padded, of every number below 10000.
struct quad_table {
    char digits[10000][4];
    constexpr quad_table() : digits()
    {
        for (int v = 0; v < 10000; ++v)
            for (int k = 3, x = v; k >= 0; --k, x /= 10)
                digits[v][k] = static_cast<char>('0' + x % 10);
    }
};
inline constexpr quad_table quads;

// Writes v, from 1 to 9999999, and a space at p, and returns the end. Its
// seven digits, zero-padded, and the space are one 64-bit word, first
// character lowest, from which the leading zeros shift out. It stores 8
// bytes at p; the caller reserves that much room.
inline char* value_and_space(char* p, std::uint32_t v)
{
    static_assert(std::endian::native == std::endian::little, "the word's first byte is lowest");
    std::uint32_t high = 0;
    std::uint32_t low = 0;
    std::memcpy(&high, quads.digits[v / 10000], 4);
    std::memcpy(&low, quads.digits[v % 10000], 4);
    // The first of the eight digits is always '0', below 10^7.
    const std::uint64_t word = high >> 8 | std::uint64_t{low} << 24 | std::uint64_t{' '} << 56;
    // The space is not '0', nor is one digit at least: the top bit set
    // changes nothing, and spares the count its case of zero.
    const auto zeros =
        static_cast<unsigned>(std::countr_zero((word ^ 0x3030303030303030ULL) | 1ULL << 63)) / 8;
    const std::uint64_t text = word >> (8 * zeros);
    std::memcpy(p, &text, 8);
    return p + 8 - zeros;
}

} // namespace digits

// A signed 64-bit integer in decimal, held in its own buffer. It keeps where
// its digits start as an offset, so that a copy holds its own.
class decimal {
public:
    // A 64-bit value has at most one digit more than digits10, and a sign.
    static constexpr std::size_t room = std::numeric_limits<std::int64_t>::digits10 + 2;

    explicit decimal(std::int64_t v)
    {
        // The magnitude is taken unsigned so that the smallest value works too.
        auto u = static_cast<std::uint64_t>(v);
        if (v < 0)
            u = ~u + 1;
        char* start = digits::backward(buf_ + room, u);
        if (v < 0)
            *--start = '-';
        start_ = static_cast<std::size_t>(start - buf_);
    }

    std::string_view view() const { return {buf_ + start_, room - start_}; }

private:
    char buf_[room];
    std::size_t start_;
};

} // namespace casegen

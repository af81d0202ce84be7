// Remainders by a case size without a division.

#pragma once

#include <cstdint>

namespace casegen {

// c mod m for every c below 2^22 and 1 <= m <= 2^22, by a multiply and a
// shift in place of a division. The combined draws (draws::max_combined at
// most) are such values of c.
//
// With l = ceil(log2 m), k = 22 + l and inverse = ceil(2^k / m), write
// m * inverse = 2^k + e with 0 <= e < m <= 2^l, and c = q * m + r with
// 0 <= r < m. Then c * inverse / 2^k = q + (r + c * e / 2^k) / m, and since
// c * e < 2^22 * 2^l = 2^k, the fraction (r + c * e / 2^k) / m lies below
// (r + 1) / m <= 1: the shifted product is exactly q.
class remainder {
public:
    // The values of c, and of m, for which it is exact: below 2^22 (m up
    // to 2^22 itself).
    static constexpr std::uint32_t range = std::uint32_t{1} << 22;

    explicit remainder(std::uint32_t m) : m_(m)
    {
        unsigned l = 0;
        while ((std::uint64_t{1} << l) < m)
            ++l;
        shift_ = 22 + l;
        inverse_ = ((std::uint64_t{1} << shift_) + m - 1) / m;
    }

    std::uint32_t of(std::uint32_t c) const
    {
        auto q = static_cast<std::uint32_t>((c * inverse_) >> shift_);
        return c - q * m_;
    }

    std::uint32_t divisor() const { return m_; }
    // Below 2^23: 2^k / m < 2^(22 + l) / 2^(l - 1), so it fits 32 bits.
    std::uint32_t inverse() const { return static_cast<std::uint32_t>(inverse_); }
    unsigned shift() const { return shift_; }

private:
    std::uint32_t m_;
    unsigned shift_;
    std::uint64_t inverse_;
};

} // namespace casegen

#include "families.hpp"

#include "chunks.hpp"
#include "digits.hpp"
#include "draws.hpp"
#include "signals.hpp"
#include "writer.hpp"

#include <string>

namespace {

// The largest combined draw: 32767 * 100 + 32767.
constexpr std::uint32_t max_combined = draws::max * 100u + draws::max;

std::string token(std::int64_t v)
{
    std::string t(decimal(v).view());
    t += ' ';
    return t;
}

void constant_values(std::int64_t m, writer& out)
{
    if (m > 0)
        out.repeat(token(m), static_cast<std::uint64_t>(m));
}

// c mod m for c <= max_combined and 1 <= m <= max_combined, by a multiply and
// a shift in place of a division. With l = ceil(log2 m) and k = 22 + l, the
// reciprocal ceil(2^k / m) gives the exact quotient of every c below 2^22.
class remainder {
public:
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

private:
    std::uint32_t m_;
    unsigned shift_;
    std::uint64_t inverse_;
};

// Every value has at most 7 digits and a space.
constexpr std::size_t room = 8;

// Writes n values of the random family at p, which has n * room bytes of
// room, and returns the end.
char* format_random(char* p, std::int64_t n, draws& d, bool small, const remainder& mod)
{
    for (std::int64_t j = 0; j < n; ++j) {
        std::uint32_t a = 0;
        std::uint32_t b = 0;
        d.next_two(a, b);
        const std::uint32_t c = a * 100 + b;
        p = digits::forward(p, (small ? mod.of(c) : c) + 1);
        *p++ = ' ';
    }
    return p;
}

void random_values(std::int64_t m, draws& d, writer& out, unsigned workers)
{
    if (m <= 0)
        return;
    // Above the largest combined draw the remainder is the draw itself.
    const bool small = m <= static_cast<std::int64_t>(max_combined);
    const remainder mod(small ? static_cast<std::uint32_t>(m) : 1);

    // A large case is formatted on worker threads while this one writes:
    // each chunk starts from the state the sequence has at its first value.
    constexpr std::int64_t chunk = 1 << 17;
    if (m >= 4 * chunk && workers > 0) {
        const draws start = d;
        const auto count = static_cast<std::uint64_t>((m + chunk - 1) / chunk);
        const auto format = [&](std::uint64_t j, char* buf) {
            draws here = start;
            here.skip(2 * chunk * j);
            const std::int64_t first = static_cast<std::int64_t>(j) * chunk;
            const std::int64_t n = m - first < chunk ? m - first : chunk;
            return static_cast<std::size_t>(format_random(buf, n, here, small, mod) - buf);
        };
        write_chunks(out, count, chunk * room, workers, format, start_without_interrupts);
        d.skip(2 * static_cast<std::uint64_t>(m));
        return;
    }
    // Room for a few thousand values at a time, so that the loop checks no bounds.
    constexpr std::int64_t step = 4096;
    for (std::int64_t left = m; left > 0; left -= step) {
        const std::int64_t n = left < step ? left : step;
        out.commit(
            format_random(out.reserve(static_cast<std::size_t>(n) * room), n, d, small, mod));
    }
}

void single_peak_values(std::int64_t m, draws& d, writer& out)
{
    const int draw = d.next();
    // A size of 0 has no remainder, and no values to mark.
    if (m <= 0)
        return;
    const auto k = static_cast<std::int32_t>(draw % m + 1);
    const std::string rest = token(m / 2 + 1);
    // The marked index counts from 0, so index 0 is never the peak and k = m
    // leaves no peak at all.
    if (k < m) {
        out.repeat(rest, static_cast<std::uint64_t>(k));
        out.put(token(m));
        out.repeat(rest, static_cast<std::uint64_t>(m - k - 1));
    } else {
        out.repeat(rest, static_cast<std::uint64_t>(m));
    }
}

} // namespace

void write_values(family f, std::int64_t m, draws& d, writer& out, unsigned workers)
{
    switch (f) {
    case family::constant:
        constant_values(m, out);
        break;
    case family::random:
        random_values(m, d, out, workers);
        break;
    case family::single_peak:
        single_peak_values(m, d, out);
        break;
    }
}

std::int64_t answer(family f, std::int64_t m) { return f == family::constant ? m : 1; }

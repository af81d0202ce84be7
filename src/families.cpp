// The three case families: the values and the answer for a size.

#include "families.hpp"

#include "digits.hpp"
#include "draws.hpp"
#include "random_text.hpp"
#include "writer.hpp"

#include <string_view>

namespace casegen {

namespace {

// A value and its space, as the writer copies it.
class token {
public:
    explicit token(std::int64_t v)
    {
        const decimal d(v);
        len_ = d.view().copy(text_, decimal::room);
        text_[len_++] = ' ';
    }

    std::string_view view() const { return {text_, len_}; }

private:
    char text_[decimal::room + 1];
    std::size_t len_;
};

void constant_values(std::int64_t m, writer& out)
{
    if (m > 0)
        out.repeat(token(m).view(), static_cast<std::uint64_t>(m));
}

// Room for a few thousand values at a time, so that the loop checks no
// bounds; written out in whole blocks of the sink, while the bytes are
// still in this core's cache. The buffer holds a block and a batch, so
// that reserving room never flushes it: every write but the file's last is
// a whole block at a multiple of its size, which file systems on disk take
// fastest.
constexpr std::int64_t batch = 4096;
static_assert(batch * random_text::room + writer::block <= writer::capacity - writer::page);

// What the writer's sink no longer wants is not made; its draws are
// skipped, since the next case depends on them. Counted down, so that no
// index passes the size, which may be the largest 64-bit value. `count` of
// the values of a case of size m, from the one whose draws d holds.
void random_values(std::int64_t m, std::int64_t count, draws& d, writer& out)
{
    if (m <= 0 || count <= 0)
        return;
    if (!out.wants_more()) {
        d.skip(2 * static_cast<std::uint64_t>(count));
        return;
    }
    const random_text text(m);
    constexpr std::size_t room = random_text::room;
    for (std::int64_t left = count; left > 0; left -= batch) {
        if (!out.wants_more()) {
            d.skip(2 * static_cast<std::uint64_t>(left));
            return;
        }
        const std::int64_t n = left < batch ? left : batch;
        out.commit(text.write(out.reserve(static_cast<std::size_t>(n) * room), n, d));
        out.drain(out.sink_block());
    }
}

// The values from `first`, `count` of them: the peak among them where it
// falls there.
void single_peak_values(std::int64_t m, std::int64_t first, std::int64_t count, draws& d,
                        writer& out)
{
    const int draw = d.next();
    // A size of 0 has no remainder, and no values to mark; a sink that
    // wants no more needs none.
    if (m <= 0 || count <= 0 || !out.wants_more())
        return;
    const auto k = static_cast<std::int32_t>(draw % m + 1);
    const token rest(m / 2 + 1);
    const std::int64_t end = first + count;
    // The marked index counts from 0, so index 0 is never the peak and k = m
    // leaves no peak at all.
    if (k < m && k >= first && k < end) {
        out.repeat(rest.view(), static_cast<std::uint64_t>(k - first));
        out.put(token(m).view());
        out.repeat(rest.view(), static_cast<std::uint64_t>(end - k - 1));
    } else {
        out.repeat(rest.view(), static_cast<std::uint64_t>(count));
    }
}

} // namespace

void write_values(family f, std::int64_t m, draws& d, writer& out)
{
    switch (f) {
    case family::constant:
        constant_values(m, out);
        break;
    case family::random:
        random_values(m, m, d, out);
        break;
    case family::single_peak:
        single_peak_values(m, 0, m, d, out);
        break;
    }
}

void write_range(family f, std::int64_t m, std::int64_t first, std::int64_t count, draws d,
                 writer& out)
{
    switch (f) {
    case family::constant:
        if (m > 0 && count > 0)
            out.repeat(token(m).view(), static_cast<std::uint64_t>(count));
        break;
    case family::random:
        d.skip(2 * static_cast<std::uint64_t>(first));
        random_values(m, count, d, out);
        break;
    case family::single_peak:
        single_peak_values(m, first, count, d, out);
        break;
    }
}

std::uint64_t range_start(family f, std::int64_t m, std::int64_t first, draws d)
{
    const auto len = [](std::int64_t v) {
        return static_cast<std::uint64_t>(token(v).view().size());
    };
    const auto before = static_cast<std::uint64_t>(first);
    switch (f) {
    case family::constant:
        return before * len(m);
    case family::random:
        break;
    case family::single_peak: {
        const std::int64_t k = m > 0 ? d.next() % m + 1 : 0;
        const std::uint64_t rest = before * len(m / 2 + 1);
        return k < m && k < first ? rest + len(m) - len(m / 2 + 1) : rest;
    }
    }
    // Every value one digit and its space.
    return 2 * before;
}

double mean_value_bytes(std::int64_t m)
{
    // Each value is (100a + b) mod m + 1 for two draws a and b, each of the
    // 32768 outputs alike: for each d, the values of 10^d and above are
    // counted for each a at once, the b in [0, 32768) whose 100a + b leaves
    // a remainder of 10^d - 1 or more.
    const auto size = static_cast<std::uint64_t>(m);
    constexpr std::uint64_t outputs = std::uint64_t{draws::max} + 1;
    // n as q m + r, stepped on without a division.
    struct split {
        std::uint64_t q, r;
        void add(const split& step, std::uint64_t size)
        {
            q += step.q;
            r += step.r;
            if (r >= size) {
                r -= size;
                ++q;
            }
        }
    };
    const split step{100 / size, 100 % size};
    std::uint64_t above = 0;
    for (std::uint64_t t = 9; t < size && t <= draws::max_combined; t = t * 10 + 9) {
        // The x in [0, n) with x mod m >= t.
        const auto count = [&](const split& n) {
            return n.q * (size - t) + (n.r > t ? n.r - t : 0);
        };
        split lo{0, 0};
        split hi{outputs / size, outputs % size};
        for (std::uint64_t a = 0; a < outputs; ++a) {
            above += count(hi) - count(lo);
            lo.add(step, size);
            hi.add(step, size);
        }
    }
    return 2.0 + static_cast<double>(above) / static_cast<double>(outputs * outputs);
}

std::uint64_t draws_taken(family f, std::int64_t m)
{
    switch (f) {
    case family::constant:
        break;
    case family::random:
        // For the largest sizes the count wraps, by a multiple of the
        // sequence's period 2^32, which lands where as many draws would.
        return m > 0 ? 2 * static_cast<std::uint64_t>(m) : 0;
    case family::single_peak:
        return 1;
    }
    return 0;
}

std::int64_t answer(family f, std::int64_t m) { return f == family::constant ? m : 1; }

} // namespace casegen

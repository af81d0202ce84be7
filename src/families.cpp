// The three case families: the values and the answer for a size.

#include "families.hpp"

#include "chunks.hpp"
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

void random_values(std::int64_t m, draws& d, writer& out, unsigned workers,
                   const thread_start& start_thread)
{
    if (m <= 0)
        return;
    // What the writer's sink no longer wants is not made, and no thread is
    // started for it; its draws are skipped, since the next case depends on
    // them.
    if (!out.wants_more()) {
        d.skip(2 * static_cast<std::uint64_t>(m));
        return;
    }
    const random_text text(m);
    constexpr std::size_t room = random_text::room;

    // A large case is formatted on worker threads as well: each chunk
    // starts from the state the sequence has at its first value. Chunks of
    // 512 KiB at most: smaller ones cost more hand-offs than they save in
    // cache, larger ones fall out of it. Without the memory for them, this
    // thread writes alone.
    constexpr std::int64_t chunk = 1 << 16;
    if (m >= chunked_from && workers > 0) {
        const draws start = d;
        // m + chunk - 1 would overflow for the largest sizes.
        const auto count = static_cast<std::uint64_t>(m / chunk + (m % chunk != 0));
        const auto format = [&](std::uint64_t j, char* buf) {
            draws here = start;
            here.skip(2 * static_cast<std::uint64_t>(chunk) * j);
            const std::int64_t first = static_cast<std::int64_t>(j) * chunk;
            const std::int64_t n = m - first < chunk ? m - first : chunk;
            return static_cast<std::size_t>(text.write(buf, n, here) - buf);
        };
        if (write_chunks(out, count, static_cast<std::size_t>(chunk) * room, workers, format,
                         start_thread)) {
            d.skip(2 * static_cast<std::uint64_t>(m));
            return;
        }
    }
    // Room for a few thousand values at a time, so that the loop checks no
    // bounds; written out in units of 256 KiB, while the bytes are still in
    // this core's cache. Counted down, so that no index passes the size,
    // which may be the largest 64-bit value.
    constexpr std::int64_t batch = 4096;
    constexpr std::size_t cached = std::size_t{1} << 18;
    for (std::int64_t left = m; left > 0; left -= batch) {
        if (!out.wants_more()) {
            d.skip(2 * static_cast<std::uint64_t>(left));
            return;
        }
        const std::int64_t n = left < batch ? left : batch;
        out.commit(text.write(out.reserve(static_cast<std::size_t>(n) * room), n, d));
        out.drain(cached);
    }
}

void single_peak_values(std::int64_t m, draws& d, writer& out)
{
    const int draw = d.next();
    // A size of 0 has no remainder, and no values to mark; a sink that
    // wants no more needs none.
    if (m <= 0 || !out.wants_more())
        return;
    const auto k = static_cast<std::int32_t>(draw % m + 1);
    const token rest(m / 2 + 1);
    // The marked index counts from 0, so index 0 is never the peak and k = m
    // leaves no peak at all.
    if (k < m) {
        out.repeat(rest.view(), static_cast<std::uint64_t>(k));
        out.put(token(m).view());
        out.repeat(rest.view(), static_cast<std::uint64_t>(m - k - 1));
    } else {
        out.repeat(rest.view(), static_cast<std::uint64_t>(m));
    }
}

} // namespace

void write_values(family f, std::int64_t m, draws& d, writer& out, unsigned workers,
                  const thread_start& start)
{
    switch (f) {
    case family::constant:
        constant_values(m, out);
        break;
    case family::random:
        random_values(m, d, out, workers, start);
        break;
    case family::single_peak:
        single_peak_values(m, d, out);
        break;
    }
}

std::int64_t answer(family f, std::int64_t m) { return f == family::constant ? m : 1; }

} // namespace casegen

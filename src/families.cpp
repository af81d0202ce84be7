// The three case families: the values and the answer for a size.

#include "families.hpp"

#include "chunks.hpp"
#include "digits.hpp"
#include "draws.hpp"
#include "random_text.hpp"
#include "writer.hpp"

#include <chrono>
#include <string_view>

namespace casegen {

namespace {

// Chunks of 512 KiB at most: smaller ones cost more hand-offs than they save
// in cache, larger ones fall out of it.
constexpr std::int64_t chunk = 1 << 16;
// The values a large case writes alone and timed before it takes a worker:
// eight chunks, a fortieth of a case of 2*10^7 values, and enough writes
// that one slow one does not decide.
constexpr std::int64_t probed = 8 * chunk;
static_assert(probed < chunked_from);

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
// bounds; written out in units of 256 KiB, while the bytes are still in this
// core's cache.
constexpr std::int64_t batch = 4096;
constexpr std::size_t cached = std::size_t{1} << 18;

// The time this thread spent formatting and writing values alone.
struct alone_time {
    std::chrono::steady_clock::duration format{};
    std::chrono::steady_clock::duration write{};
};

// Writes m values on this thread alone, timing its two parts into `timed`
// unless it is null. False, with the rest's draws skipped, once the sink
// wants no more. Counted down, so that no index passes the size, which may
// be the largest 64-bit value.
bool write_alone(const random_text& text, std::int64_t m, draws& d, writer& out, alone_time* timed)
{
    using clock = std::chrono::steady_clock;
    constexpr std::size_t room = random_text::room;
    for (std::int64_t left = m; left > 0; left -= batch) {
        if (!out.wants_more()) {
            d.skip(2 * static_cast<std::uint64_t>(left));
            return false;
        }
        const std::int64_t n = left < batch ? left : batch;
        const clock::time_point begun = timed != nullptr ? clock::now() : clock::time_point{};
        out.commit(text.write(out.reserve(static_cast<std::size_t>(n) * room), n, d));
        const clock::time_point formatted = timed != nullptr ? clock::now() : begun;
        out.drain(cached);
        if (timed != nullptr) {
            timed->format += formatted - begun;
            timed->write += clock::now() - formatted;
        }
    }
    return true;
}

// Formats the m values on worker threads as well, in chunks, each started
// from the state the sequence has at its first value. False, with nothing
// written, without the memory for them.
bool write_in_chunks(const random_text& text, std::int64_t m, draws& d, writer& out,
                     unsigned workers, const thread_start& start_thread)
{
    constexpr std::size_t room = random_text::room;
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
    if (!write_chunks(out, count, static_cast<std::size_t>(chunk) * room, workers, format,
                      start_thread))
        return false;
    d.skip(2 * static_cast<std::uint64_t>(m));
    return true;
}

// Decided once, from the first large case, and kept for the run: its later
// cases go to the same file system from the same processor, and a run whose
// cases all take one path makes the same system calls every time.
bool worker_pays_in_this_run(const alone_time& first)
{
    static const bool pays = worker_pays(first.format, first.write);
    return pays;
}

void random_values(std::int64_t m, draws& d, writer& out, unsigned workers,
                   const thread_start& start_thread, workers_use use)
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
    std::int64_t left = m;
    if (m >= chunked_from && workers > 0) {
        // A worker's bytes reach the file from its core's cache, which
        // costs each write more than the formatting it takes off this thread
        // when that formatting is fast beside the write: so the first
        // chunks are written alone and timed, and the rest is handed to a
        // worker only if the run's first such times show that it pays.
        alone_time timed;
        if (!write_alone(text, probed, d, out, &timed)) {
            d.skip(2 * static_cast<std::uint64_t>(m - probed));
            return;
        }
        left -= probed;
        const bool pays = use == workers_use::when_paying ? worker_pays_in_this_run(timed)
                                                          : use == workers_use::always;
        if (pays && write_in_chunks(text, left, d, out, workers, start_thread))
            return;
    }
    write_alone(text, left, d, out, nullptr);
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
                  const thread_start& start, workers_use use)
{
    switch (f) {
    case family::constant:
        constant_values(m, out);
        break;
    case family::random:
        random_values(m, d, out, workers, start, use);
        break;
    case family::single_peak:
        single_peak_values(m, d, out);
        break;
    }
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

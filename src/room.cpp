// What a case needs of its file system, held against what the file system has.

#include "room.hpp"

#include "digits.hpp"
#include "draws.hpp"
#include "failure.hpp"
#include "progress.hpp"
#include "quote.hpp"
#include "system.hpp"

#include <limits>

namespace casegen {

namespace {

// Doubles as the ceiling where exact counts stop and as "no known limit" in hold(): no count
// exceeds it, so a check against it never refuses.
constexpr std::uint64_t most = std::numeric_limits<std::uint64_t>::max();

byte_count count(std::uint64_t n) { return {n, static_cast<double>(n)}; }

byte_count times(byte_count a, std::uint64_t n)
{
    // The division tests for overflow before multiplying; n = 0 is kept away from it and gives 0.
    return {n != 0 && a.exact > most / n ? most : a.exact * n, a.about * static_cast<double>(n)};
}

// The least a random value takes: a digit and its space.
constexpr std::uint64_t least_value_bytes = 2;

// A value's text, and its space behind it.
byte_count token(std::int64_t v) { return count(decimal(v).view().size() + 1); }

// A line holding one value.
byte_count line(std::int64_t v, std::string_view newline)
{
    return count(decimal(v).view().size() + newline.size());
}

std::string needs(std::int64_t i, const case_bytes& need, byte_count bytes)
{
    return "case " + std::string(decimal(i).view()) + " needs " + (need.least ? "at least " : "") +
        progress::amount(bytes.about, "");
}

// The digits of the numbers 1 to x, in all.
double digits_up_to(std::uint64_t x)
{
    double all = 0;
    std::uint64_t low = 1;
    for (int d = 1; low <= x; ++d, low *= 10) {
        const std::uint64_t high = low * 10 - 1 < x ? low * 10 - 1 : x;
        all += static_cast<double>(high - low + 1) * d;
        if (low > most / 10)
            break;
    }
    return all;
}

// The combined draws there are, 0 to 32767 * 100 + 32767: a random value is
// one of them, less m's multiples, and one. Taken as spread evenly, which
// they are nearly, for an estimate.
constexpr std::uint64_t combined_draws = 32767 * 100 + 32767 + 1;

double expected_value_digits(std::uint64_t m)
{
    if (m >= combined_draws)
        return digits_up_to(combined_draws) / static_cast<double>(combined_draws);
    const std::uint64_t q = combined_draws / m;
    const std::uint64_t r = combined_draws % m;
    return (static_cast<double>(q) * digits_up_to(m) + digits_up_to(r)) /
        static_cast<double>(combined_draws);
}

} // namespace

byte_count operator+(byte_count a, byte_count b)
{
    // An exact sum past 64 bits stays at the ceiling instead of wrapping to a small number that
    // would pass the checks; the double goes on growing, for the message.
    return {a.exact > most - b.exact ? most : a.exact + b.exact, a.about + b.about};
}

double expected_bytes(family kind, std::int64_t m, const case_bytes& b)
{
    if (kind != family::random || m <= 0)
        return b.input.about + b.answer.about;
    // The header and the answer, then each value and its space.
    const double values = static_cast<double>(m);
    return b.input.about - static_cast<double>(least_value_bytes) * values + b.answer.about +
        values * (expected_value_digits(static_cast<std::uint64_t>(m)) + 1);
}

case_bytes bytes_of(family kind, std::int64_t m, const draws& d, std::string_view newline)
{
    case_bytes b{line(m, newline), line(answer(kind, m), newline), kind == family::random};
    if (m <= 0)
        return b;
    const auto copies = static_cast<std::uint64_t>(m);
    switch (kind) {
    case family::constant:
        b.input = b.input + times(token(m), copies);
        break;
    case family::random:
        b.input = b.input + times(count(least_value_bytes), copies);
        break;
    case family::single_peak: {
        // The peak's place, as write_values finds it: k = m leaves none.
        draws ahead = d;
        const std::int64_t k = ahead.next() % m + 1;
        const byte_count rest = token(m / 2 + 1);
        b.input = b.input + (k < m ? times(rest, copies - 1) + token(m) : times(rest, copies));
        break;
    }
    }
    return b;
}

std::uint64_t both_files(const case_bytes& b) { return (b.input + b.answer).exact; }

room::room(std::string directory) : directory_(std::move(directory))
{
    const sys::result<std::uint64_t> limit = sys::file_size_limit();
    file_limit_ = limit ? limit.value() : most;
}

std::optional<std::uint64_t> room::free() const
{
    const sys::result<std::uint64_t> space = sys::free_space(directory_.c_str());
    if (!space)
        return std::nullopt;
    return space.value();
}

void room::hold_limit(std::int64_t i, const case_bytes& need) const
{
    if (need.input.exact > file_limit_)
        throw failure(needs(i, need, need.input) + "; the file-size limit is " +
                      progress::amount(static_cast<double>(file_limit_), ""));
}

void room::hold_set(byte_count need, bool least, double expected, std::uint64_t freed,
                    const char* needs) const
{
    const std::optional<std::uint64_t> space = free();
    if (!space)
        return;
    planned_.store(*space);
    const double room_for_it = static_cast<double>(*space) + static_cast<double>(freed);
    // The random cases' bytes are known only as an estimate, within a few
    // parts in a thousand: a set is refused for it only where it is over
    // by more than that, and would fail anyway.
    constexpr double estimate_margin = 1.02;
    const bool over_least = need.exact > *space && need.exact - *space > freed;
    const bool over_expected = least && expected > room_for_it * estimate_margin;
    if (!over_least && !over_expected)
        return;
    std::string told = std::string(needs) + " " +
        (over_least ? std::string(least ? "at least " : "") + progress::amount(need.about, "")
                    : "about " + progress::amount(expected, ""));
    if (freed > 0)
        told += ", of which the files it replaces give back " +
            progress::amount(static_cast<double>(freed), "");
    throw failure(told + "; the file system of " + quoted(directory_) + " has " +
                  progress::amount(static_cast<double>(*space), "") + " free");
}

bool room::within_plan(const case_bytes& need) const
{
    const std::uint64_t planned = planned_.load();
    // A file takes whole pages, or blocks of a page at most on the file
    // systems that matter here.
    const auto pages = [](std::uint64_t n) {
        return n > most - sys::page_size ? most : (n + sys::page_size - 1) / sys::page_size;
    };
    // A random value takes at most four times its least: seven digits and
    // a space, against one digit and a space.
    const std::uint64_t input = need.least && need.input.exact > most / 4 ? most
        : need.least                                                      ? 4 * need.input.exact
                                                                          : need.input.exact;
    const std::uint64_t p = pages(input) + pages(need.answer.exact);
    const std::uint64_t in_pages = planned / sys::page_size;
    if (planned == 0 || p > in_pages)
        return false;
    return held_since_.fetch_add(p) + p <= in_pages;
}

void room::hold(std::int64_t i, const case_bytes& need, std::uint64_t beside) const
{
    const bool over_limit = need.input.exact > file_limit_;
    if (!over_limit && within_plan(need))
        return;
    const std::optional<std::uint64_t> space = room::free();
    const std::uint64_t free = !space ? most : *space > beside ? *space - beside : 0;
    const bool over_free = space && (need.input + need.answer).exact > free;
    // The tighter of the two is told, where both refuse.
    if (over_limit && (!over_free || file_limit_ <= free))
        throw failure(needs(i, need, need.input) + "; the file-size limit is " +
                      progress::amount(static_cast<double>(file_limit_), ""));
    if (over_free)
        throw failure(needs(i, need, need.input + need.answer) + "; the file system of " +
                      quoted(directory_) + " has " +
                      progress::amount(static_cast<double>(free), "") + " free");
}

void shared_room::promise(std::size_t slot, std::uint64_t bytes) const
{
    written_[slot].store(0, std::memory_order_relaxed);
    needed_[slot].store(bytes, std::memory_order_relaxed);
    crowded_[slot].store(false);
    held_[slot].store(true);
    // Each of two cases that begin at once sees the other, or is seen.
    bool crowded = settled_.load() != place_[slot].load();
    for (std::size_t s = 0; s < slots; ++s)
        if (s != slot && held_[s].load()) {
            crowded_[s].store(true);
            crowded = true;
        }
    if (crowded)
        crowded_[slot].store(true);
}

void shared_room::ended(std::size_t slot, bool complete) const
{
    needed_[slot].store(0, std::memory_order_relaxed);
    if (!complete)
        held_[slot].store(false);
}

std::uint64_t shared_room::beside(std::size_t slot) const
{
    std::uint64_t coming = 0;
    for (std::size_t s = 0; s < slots; ++s) {
        const std::uint64_t needed = needed_[s].load(std::memory_order_relaxed);
        const std::uint64_t written = written_[s].load(std::memory_order_relaxed);
        if (s != slot && written < needed)
            coming = needed - written > ~coming ? ~std::uint64_t{0} : coming + needed - written;
    }
    return coming;
}

} // namespace casegen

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

byte_count operator+(byte_count a, byte_count b)
{
    // An exact sum past 64 bits stays at the ceiling instead of wrapping to a small number that
    // would pass the checks; the double goes on growing, for the message.
    return {a.exact > most - b.exact ? most : a.exact + b.exact, a.about + b.about};
}

byte_count times(byte_count a, std::uint64_t n)
{
    // The division tests for overflow before multiplying; n = 0 is kept away from it and gives 0.
    return {n != 0 && a.exact > most / n ? most : a.exact * n, a.about * static_cast<double>(n)};
}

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

} // namespace

case_bytes bytes_of(family kind, std::int64_t m, const draws& d, std::string_view newline)
{
    case_bytes b{line(m, newline), line(answer(kind, m), newline), kind == family::random};
    // A negative m would turn into a huge count in the cast below, so such a case is its two lines
    // alone.
    if (m <= 0)
        return b;
    const auto copies = static_cast<std::uint64_t>(m);
    switch (kind) {
    case family::constant:
        b.input = b.input + times(token(m), copies);
        break;
    case family::random:
        // The least a value can take, one digit and its space, since the draws are not made here;
        // hence the "at least" in the message.
        b.input = b.input + times(count(2), copies);
        break;
    case family::single_peak: {
        // The peak's place, as write_values finds it: k = m leaves none.
        draws ahead = d;
        // Drawn from a copy, so the caller's sequence does not move. k runs from 1 to m.
        const std::int64_t k = ahead.next() % m + 1;
        const byte_count rest = token(m / 2 + 1);
        // For m = 10 the rest are "6 ", two bytes, and the peak "10 ", three: 9 * 2 + 3 = 21
        // bytes, or 10 * 2 = 20 when k = 10.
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
    file_limit_ = limit ? limit.value : most;
}

void room::hold(std::int64_t i, const case_bytes& need, std::uint64_t beside) const
{
    // The limit applies to a file by itself, so the input is compared alone; free space has to
    // hold both files.
    const bool over_limit = need.input.exact > file_limit_;
    const sys::result<std::uint64_t> space = sys::free_space(directory_.c_str());
    // Unknown free space refuses nothing. Otherwise `beside` is taken off, stopping at 0 because
    // the subtraction is unsigned: 100 free with 30 beside leaves 70, with 120 leaves 0.
    const std::uint64_t free = !space ? most : space.value > beside ? space.value - beside : 0;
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

} // namespace casegen

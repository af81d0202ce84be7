// The three case families.

#pragma once

#include <cstdint>
#include <iterator>

namespace casegen {

class draws;
class writer;

// The three rules that fill a case, chosen by the block its number is in.
enum class family { constant, random, single_peak };
// The families in the order of their blocks of n cases: 1 to n, n + 1 to
// 2n, and so on.
inline constexpr family in_order[] = {family::constant, family::random, family::single_peak};
// How many families, and so blocks of n cases, a set has.
inline constexpr auto families = static_cast<std::int64_t>(std::size(in_order));

// Writes the m values of the family, each followed by a space, taking the
// family's draws from d; none but the draws when the writer's sink wants no
// more.
void write_values(family f, std::int64_t m, draws& d, writer& out);

// Of the same case's values, `count` from the one numbered `first` (from
// 0), as write_values writes them; d holds the case's first draws.
void write_range(family f, std::int64_t m, std::int64_t first, std::int64_t count, draws d,
                 writer& out);

// Where the value numbered `first` starts in the case's text of values: for
// the constant and single-peak families, and the random one where every
// value has one digit (m below 10); d holds the case's first draws.
std::uint64_t range_start(family f, std::int64_t m, std::int64_t first, draws d);

// The random family's bytes a value with its space, on average over the
// draws, for a case of size m >= 1: where a value numbered far from the
// first starts, about.
double mean_value_bytes(std::int64_t m);

// The draws that write_values takes for a case of size m: so many are
// skipped for a case that is not written.
std::uint64_t draws_taken(family f, std::int64_t m);

// What a correct solution answers for the case.
std::int64_t answer(family f, std::int64_t m);

} // namespace casegen

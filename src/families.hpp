// The three case families.

#pragma once

#include "chunks.hpp"

#include <cstdint>

namespace casegen {

class draws;
class writer;

// The three rules that fill a case, chosen by the block its number is in.
enum class family { constant, random, single_peak };

// From this many values on, a random case is formatted on worker threads as
// well: below it, starting a thread and first touching its buffer cost more
// than the formatting it takes off this one.
constexpr std::int64_t chunked_from = std::int64_t{1} << 21;

// Whether a large random case, whose first values are written alone and
// timed, takes its workers for the rest only when those times show that they
// pay (a run), or, for the tests of either path's bytes, always or never.
enum class workers_use { when_paying, always, never };

// Writes the m values of the family, each followed by a space, taking the
// family's draws from d; none but the draws when the writer's sink wants no
// more. A large random case is formatted on up to `workers` threads beside
// this one (worker_count() is what pays on this machine), each started with
// `start`.
void write_values(family f, std::int64_t m, draws& d, writer& out, unsigned workers,
                  const thread_start& start, workers_use use = workers_use::when_paying);

// The draws that write_values takes for a case of size m: so many are
// skipped for a case that is not written.
std::uint64_t draws_taken(family f, std::int64_t m);

// What a correct solution answers for the case.
std::int64_t answer(family f, std::int64_t m);

} // namespace casegen

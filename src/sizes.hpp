// The family count and the case sizes, read from the input, with where each
// stands in it for a message.

#pragma once

#include "families.hpp"
#include "reader.hpp"

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace casegen {

// Cases first to last, both counted.
struct case_range {
    std::int64_t first;
    std::int64_t last;
};

// The last case of a range that runs to the set's end (--cases=5-), which
// is known only once the family count is read.
inline constexpr std::int64_t open_end = std::numeric_limits<std::int64_t>::max();

// The input and its name, for messages that point at a line of it. Every
// number read is folded into `digest`, so that two reads of one file can be
// told apart where it changed between them.
struct input {
    reader numbers;
    std::string name;
    std::uint64_t digest = 0xcbf29ce484222325; // FNV-1a's start

    // "sizes.txt:3: ", as the GNU tools point at a line.
    std::string at() const;
};

// Each throws failure, naming where in the input and what was read.
std::int64_t read_family_count(input& in);
std::int64_t read_case_size(input& in, std::int64_t i);

// The cases in the run's order: each one's number and family, and whether
// it is written (or checked), or only skipped.
struct order {
    std::int64_t n;
    std::int64_t last;
    const std::vector<case_range>& cases;
    std::vector<case_range>::const_iterator chosen;
    std::int64_t i = 1;

    bool more() const { return i <= last; }
    family kind() const;
    bool wanted();
};

// A chosen case beyond the set is told, the first of them, as a failure:
// a range that runs to the set's end, only where it begins beyond it.
void check_chosen_cases(const std::vector<case_range>& cases, std::int64_t n);
// Whether case i is written (or checked): every case, where none is chosen.
bool chosen(const std::vector<case_range>& cases, std::int64_t i);

// The last case read: the set's, or the last one chosen, within the set.
std::int64_t last_case(std::int64_t n, const std::vector<case_range>& cases);

} // namespace casegen

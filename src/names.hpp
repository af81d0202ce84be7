// The names of a case's two files: a pattern each, with the case number in it.

#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace casegen {

// The longest name a file of a case may have, with its terminator: the
// longest path Linux opens (PATH_MAX), longer than Windows' MAX_PATH. The
// names live in fixed buffers, where a signal handler can reach them.
inline constexpr std::size_t name_room = 4096;

// The digits of the largest case number: one more than digits10.
inline constexpr int number_digits = std::numeric_limits<std::int64_t>::digits10 + 1;

// The largest first number a set's files may be numbered from: its
// largest case's file number, 3n - 1 above it, then still has number_digits
// digits and fits in 64 bits unsigned.
inline constexpr std::int64_t most_first = 1000000000;
static_assert(std::uint64_t{std::numeric_limits<std::int64_t>::max()} - 2 + most_first <
              10000000000000000000U);

// One file's name for each case: `before`, the case's file number in
// decimal, zero-padded to `width` digits, then `after`. The number is in the
// file's own name, never in a directory's: `after` holds no separator.
// Case i's file number is i - 1 + first: the case number itself unless the
// files are numbered from another first number, as judges that count from
// 0 have them. Only the names carry it; the cases are 1 to 3n everywhere
// else.
struct name_pattern {
    std::string before;
    int width = 0;
    std::string after;
    std::int64_t first = 1;

    // Case i's name, with its terminator, into name_room bytes.
    void format(std::int64_t i, char* name) const;
    // The directory the names are in, as written ("." when none is).
    std::string directory() const;
    // The case number whose name, within that directory, is `file`, as
    // format writes it; 0 when `file` is no case's name.
    std::int64_t number_of(std::string_view file) const;
    // The pattern as it would be given on the command line.
    std::string text() const;
};

// The names of the input and the answer file: the original's, .1.in and
// .1.out, unless the command line asks for others.
struct case_names {
    name_pattern input{".", 0, ".in"};
    name_pattern answer{".", 0, ".out"};
};

// A directory's components as the file system compares them: case folded
// where it folds case, "." dropped, ".." taking back the one before it; an
// absolute one's root kept as an empty first part.
std::vector<std::string> plain_parts(std::string_view dir);

// Whether a file's own name (its directory's left out) of the one pattern
// could be one of the other's: where the two directories are one, by
// whatever path or link, the two patterns could then name one file.
bool could_meet_in_one_directory(const case_names& names);

// Reads "IN,OUT", two patterns each holding one %d (or a zero-padded %0Nd)
// for the case's file number, and %% for a percent sign, numbered from the
// first number that `names` has. Empty when they can be used, with `names`
// set; otherwise why not, and `names` as it was.
std::string parse_names(std::string_view text, case_names& names);

} // namespace casegen

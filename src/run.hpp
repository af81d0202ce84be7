// The generation run, and the check of a set in place.

#pragma once

#include "names.hpp"
#include "sizes.hpp"

#include <cstdint>
#include <string_view>
#include <vector>

namespace casegen {

// The most cases written (or checked) at once: more would wait for a slot.
inline constexpr unsigned most_jobs = 32;

// How a run or a check goes, beyond its input and line break.
struct run_options {
    std::string_view input_name = "-"; // the input's name in messages: a file's, or "-"
    bool progress = false;             // a line on standard error that tells how far it is
    case_names names;                  // of each case's files
    std::uint32_t seed = 1;            // of the draws, as srand() takes it; the original's is 1
    // The cases written or checked, in increasing order, apart and not
    // touching; empty for every case. The sizes after the last are not read.
    std::vector<case_range> cases;
    // Where the sizes come from a regular file, the cases are written (or
    // checked) side by side, up to this many at once (at most most_jobs): 0
    // for one on each core this process may use, 1 for one case at a time.
    unsigned cores = 0;
    // The files of cases beyond the set removed, not only told.
    bool prune = false;
};

// How a run or a check ends when it throws no failure: done, or stopped
// before it began, with nothing read or written, because there is not the
// memory to start, nor perhaps to throw a failure.
enum class ending { done, no_memory };

// The generation run: reads the family count and the case sizes from the
// descriptor `input` and writes every case's input and answer file into the
// working directory, each line ended with `newline`; a case that cannot fit
// its file system is refused before its first byte. Files of cases beyond
// the set are told on standard error, and left. Throws failure.
ending run(int input, std::string_view newline, const run_options& how = {});

// The run over a set in place: the set checked first, then only the cases
// whose files are not as the run would write them (differing, missing,
// cut short) written again, both files of each, as a run with those cases
// chosen writes them, and each told in a line on standard output; the
// files that match are not touched. The sizes are read twice: from a
// regular file only. Throws failure.
ending repair(int input, std::string_view newline, const run_options& how = {});

// The same input, but nothing is written: each file that stands in the
// working directory is compared with what the run would write, and each one
// that differs, and each file of a case beyond the set, is told in a line on
// standard output: `differing` counts them. Where every random file differs
// as another seed would make it differ, and nothing else does, a line after
// them says so. Throws failure.
struct check_ending {
    ending how = ending::done;
    std::uint64_t differing = 0;
};
check_ending check(int input, std::string_view newline, const run_options& how = {});

// The plan of a run and nothing else: every size read and checked, every
// name looked at and the room held, as a run from a file does before its
// first byte, and what it would write told on standard output. Nothing is
// created, truncated or removed. Throws failure where the run would be
// refused.
ending dry_run(int input, std::string_view newline, const run_options& how = {});

} // namespace casegen

// The set planned before its first byte, where its sizes are all at hand
// (a sizes file): every size read and checked, every name of its files
// looked at, and its room held against the file system, with nothing
// touched.

#pragma once

#include "names.hpp"
#include "room.hpp"
#include "sizes.hpp"
#include "system.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace casegen {

// What a run is to write.
struct set_plan {
    std::int64_t n = 0;
    std::int64_t cases = 0;           // written: every case, or those chosen
    byte_count bytes{0, 0};           // both files of each case written
    byte_count answers{0, 0};         // of those, the answer files
    bool least = false;               // `bytes` is the least: random cases may take more
    double expected = 0;              // the bytes as the random cases are expected to take them
    std::uint64_t replaced_files = 0; // that stand at the cases' names
    std::uint64_t replaced_bytes = 0;
    std::uint64_t replaced_answers = 0; // of those, the answer files' bytes
    std::uint64_t digest = 0;           // of every number read, as `input` folds them
    // The names' directories that do not stand, to be made before the
    // first case, as mkdir -p makes them.
    std::vector<std::string> directories;
};

// What the plan is of.
struct plan_input {
    std::string_view name; // of the input, for messages
    const case_names& names;
    const std::vector<case_range>& cases; // chosen; empty for every case
    std::uint32_t seed;
    std::string_view newline;
    std::optional<sys::file_id> sizes; // the sizes file, never written
};

// Whether the names' two directories are one, by whatever path or link,
// or will be once made; false where either cannot be looked at.
bool one_directory(const case_names& names);

// Throws failure where the names' two directories are one, by another path
// or a link, and their patterns' own names could meet there: the patterns
// could name one file.
void refuse_one_directory(const case_names& names);

// Reads the family count and every size from the descriptor, looks at
// every name of the set's files, and holds the set against `space`. Throws
// failure as the run would at its first bad size, or at a name it could not
// write, and where the set cannot fit. Where `again`, the descriptor is put
// back where it stood, to be read again by the run.
set_plan plan_set(int fd, const plan_input& what, const room& space, bool again);

} // namespace casegen

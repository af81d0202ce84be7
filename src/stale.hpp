// Files of cases beyond a set, that another, larger set left in its place.

#pragma once

#include "names.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace casegen {

// A file that stands at the name of a case beyond the set.
struct stale_file {
    std::int64_t i;
    bool answer; // else the input file
    std::string name;
};

// The files of cases beyond case `last` that stand in the names'
// directories, in case order, each case's input file first. A directory
// that does not exist, below a file or not, holds none; one that cannot be
// read throws failure.
std::vector<stale_file> stale_files(const case_names& names, std::int64_t last);

// Their cases, as ranges: "4", "4-6", "4-6,9".
std::string case_ranges(const std::vector<stale_file>& files);

} // namespace casegen

// The directories that a set's names are in, made as mkdir -p makes them
// where they do not stand yet.

#pragma once

#include "names.hpp"

#include <string>
#include <vector>

namespace casegen {

// Where a directory stands, or will: the directory itself, or the nearest
// one above it that stands, and the part below that one that is yet to be
// made, as the file system compares names ("." and "dir/.." taken out, one
// '/' between components; empty where the directory stands).
struct directory_place {
    std::string standing;
    std::string below;
};
directory_place place_of(const std::string& directory);

// The directories the names' files need that do not stand, in the order
// mkdir -p makes them, each once. Nothing is made. Throws failure, naming
// the first of a pattern's that cannot be made and why: a file in the way,
// no right to make it.
std::vector<std::string> directories_to_make(const case_names& names);

// Makes them in that order. Throws failure at the first that cannot be
// made, after removing those it made, so that a run refused there leaves
// nothing.
void make_directories(const std::vector<std::string>& directories);

} // namespace casegen

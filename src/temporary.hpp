// The names a case written ahead stands under until its turn, and the files
// of that form that a killed run left.

#pragma once

#include "names.hpp"
#include "system.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace casegen {

// A case written while a case before it is not complete stands, until its
// turn, under a name of its own in the directory of each of its names:
// ".casegen-in-" or ".casegen-out-", then two letters for its slot. It holds
// no digit, where every case's name holds its number: no pattern names it.
inline constexpr std::string_view temporary_prefix = ".casegen-";
inline constexpr std::size_t temporary_letters = 2;
inline constexpr std::size_t temporary_slots = std::size_t{26} * 26;
// The name of the file of the kind ("in" or "out") in the slot, with its
// terminator, into name_room bytes: it fits where the pattern's names do.
void temporary_name(const name_pattern& p, std::string_view kind, std::size_t slot, char* name);

// A regular file of that form, left by a run that could not clean up (a
// SIGKILL, a crash): its name, and the id it had when it was found.
struct leftover_file {
    std::string name;
    sys::file_id id;
};
// Those in the names' directories, each once, by name. A directory that does
// not exist, or cannot be read, holds none: the run tells the one it cannot
// write to.
// The sizes file is never one, whatever its name.
std::vector<leftover_file> leftover_files(const case_names& names,
                                          const std::optional<sys::file_id>& sizes);

} // namespace casegen

// The files of the case in progress.

#pragma once

#include "names.hpp"
#include "system.hpp"
#include "writer.hpp"

#include <cstdint>
#include <optional>

namespace casegen {

// The files of the case in progress. A run that stops before the case is
// complete removes those it created or truncated, so that every pair left on
// disk is whole. The names live in static storage because a signal handler
// may have to remove them.
namespace pending {

// Room for the longest name that a pattern may give.
extern char infile[name_room];
extern char outfile[name_room];

// The two files of a case.
enum class part { input, answer };
// infile or outfile.
const char* name_of(part file);

// Names the input and answer files of case i.
void name(std::int64_t i, const case_names& names);

// What a removal did with a file of the case.
enum class fate {
    gone,       // removed, the run's own, or nothing was there to remove
    found_gone, // removed, an answer file that stood from before
    taken,      // another file has taken the name, and is left
    linked,     // a symbolic link to the file stands at the name, and is left
    stays,      // could not be removed: `error` says why
};
// What became of each file of a case that stopped before it was complete,
// kept without allocating so that it can be recorded while a failure is on
// its way up, and told with it.
struct removal {
    fate what[2] = {fate::gone, fate::gone}; // by part: input, answer
    int error[2] = {0, 0};                   // errno, where it stays
};

// The files of one case, written one at a time, which stay as a pair or not
// at all: unless keep() is called, whatever the case opened (and the answer
// file that stood from before its input file was replaced) is removed when
// this goes, and recorded in `removal`; until then, an interruption removes
// them. Only a file the run opened is removed, known by its id, never one
// that has taken its name since. One case at a time, by the thread that runs
// the generation.
class case_files {
public:
    // Names case i's files; nothing is opened yet.
    case_files(std::int64_t i, const case_names& names, removal& told);
    case_files(const case_files&) = delete;
    case_files& operator=(const case_files&) = delete;
    ~case_files();

    // Creates or truncates the file, the run's own from then on, as one step
    // with the interruptions held. `sizes` is the file the sizes are read
    // from, which is never taken for an answer file that stood from before.
    // Throws failure.
    output_file& open(part file, const std::optional<sys::file_id>& sizes);
    // Closes the input file, checked, as one step with forgetting its
    // handle. Throws failure.
    void close();
    // Closes the answer file, the case's last, checked, and keeps the case,
    // as one step: an interruption finds the case in progress or complete,
    // never between. Throws failure, and the case is not kept.
    void keep();

private:
    output_file file_;
    part open_ = part::input; // the file open, if one is
    removal& told_;
    bool opened_ = false;
    bool kept_ = false;
};

// Removes the files of the case in progress, for an interruption's
// clean-up. Async-signal-safe.
void remove();

} // namespace pending

} // namespace casegen

// The files of the case in progress.

#pragma once

#include "names.hpp"
#include "system.hpp"

#include <cstdint>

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
// About to open the file: from now on it is the run's own. Claim, open and,
// if the open fails, disclaim are one step, with the interruptions held.
void claim(part file);
// Its open failed, so whatever stands at the name is not the run's.
void disclaim(part file);
// The system's handle of the open file, until it is closed, and the file's
// id, which stays: Windows removes an open file only when its last handle
// goes, so an interrupted run closes the handle itself before it ends; and
// only the file the run opened is ever removed, not one that has taken its
// name since.
void track(part file, std::intptr_t handle, const sys::file_id& id);
void untrack(part file);
// The case's input file is the run's own: the regular answer file that
// stands from before answers what it held, and goes too if the case is not
// completed. Only this file, known by its id, whatever later takes its name.
void found_answer(const sys::file_id& id);
// The case is complete; its files stay.
void done();

// What a removal did with a file of the case.
enum class fate {
    gone,       // removed, the run's own, or nothing was there to remove
    found_gone, // removed, an answer file that stood from before
    taken,      // another file has taken the name, and is left
    linked,     // a symbolic link to the file stands at the name, and is left
    stays,      // could not be removed: errno says why
};
// Removes the file if it is claimed, or was found, and still stands at the
// name as a regular file, and disclaims it. Async-signal-safe.
fate remove(part file);
// Both files so, for an interruption's clean-up.
void remove();

} // namespace pending

} // namespace casegen

// The files of the case in progress.

#pragma once

#include "names.hpp"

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
// The system's handle of the open file, until it is closed: Windows removes
// an open file only when its last handle goes, so an interrupted run closes
// the handle itself before it ends.
void track(part file, std::intptr_t handle);
void untrack(part file);
// The case is complete; its files stay.
void done();
// Removes the file if it is claimed and a regular file (never a directory,
// a device or a link that stood at the name), and disclaims it: 0 when it
// is gone or was not to be removed, else the errno of why it stays.
// Async-signal-safe.
int remove(part file);
// Both files so, for an interruption's clean-up.
void remove();

} // namespace pending

} // namespace casegen

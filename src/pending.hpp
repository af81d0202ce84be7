// The files of the case in progress.

#pragma once

#include "names.hpp"
#include "system.hpp"
#include "writer.hpp"

#include <cstdint>
#include <optional>

namespace casegen {

// The files of the cases in progress. A run that stops before a case is
// complete removes those it created or truncated, so that every pair left on
// disk is whole; a run that writes cases side by side writes a case whose
// turn has not come under temporary names (at its own where they hold
// nothing), moved onto its own once every case before it is complete, and
// removes them if it never is, so that what stays is always the cases from
// the first up to one, and the files of an older set at the later names as
// they were. The names live in static storage because a signal handler may
// have to remove them.
namespace pending {

// The cases that may be in progress at once, each in a slot of its own: a
// run one case at a time uses the first.
inline constexpr std::size_t slots = 32;

// Whether every slot but the first has its room, asked for at the first
// call; false where there is not the memory.
bool every_slot_ready();

// The two files of a case.
enum class part { input, answer };
// The name of the file in the slot; the first slot's by default.
const char* name_of(part file, std::size_t slot = 0);

// Names the input and answer files of case i in the slot.
void name(std::int64_t i, const case_names& names, std::size_t slot = 0);

// Where a case's files are written, and when they stay.
enum class mode {
    alone,     // at its names, staying once kept: one case at a time
    beside,    // at its names, staying once settled: side by side, its turn come
    ahead,     // before its turn: created at its names where both held
               // nothing, else under temporary names, moved onto its own once
               // settled
    ahead_new, // before its turn, and only where both its names held
               // nothing: a light case, which costs less in its turn than
               // moved in
};

// Thrown by open() for a case written ahead where what stands at its names
// would not be what stands there once it is moved in (a link, a directory,
// a FIFO, the sizes file), or another file holds a temporary name: nothing
// of it is made, and it is to be written at its names in its turn, as one
// at a time writes it.
struct not_ahead {};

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

// The files of one case, which stay as a pair or not at all: unless keep()
// is called, whatever the case opened (and the answer file that stood from
// before its input file was replaced) is removed when this goes, and
// recorded in `removal`; until then, an interruption removes them. Only a
// file the run opened is removed, known by its id, never one that has taken
// its name since. One case a slot, by one thread at a time.
class case_files {
public:
    // Names case i's files in the slot; nothing is opened yet. A case
    // written `alone` stays once kept; one beside others, or ahead, stays
    // removable, by settle() or undo() or an interruption, until the cases
    // before it are complete.
    case_files(std::int64_t i, const case_names& names, removal& told, std::size_t slot = 0,
               mode how = mode::alone);
    case_files(const case_files&) = delete;
    case_files& operator=(const case_files&) = delete;
    ~case_files();

    // Creates the file or opens the one there, the run's own from then on,
    // as one step with the interruptions held; its old bytes are written
    // over and cut at its close, or at once where its bytes are `awaited`
    // (a size read from a terminal or a pipe). Written ahead, creates it
    // under its temporary name, and nothing at its name is touched. `sizes`
    // is the file the sizes are read from, which is never taken for an
    // answer file that stood from before. Where the case's two names hold
    // one file, the case fails. Throws failure, or not_ahead.
    output_file& open(part file, const std::optional<sys::file_id>& sizes, bool awaited = false);
    // Closes the input file, checked, as one step with forgetting its
    // handle. Throws failure.
    void close();
    // Closes the answer file, the case's last, checked, and keeps the case,
    // as one step: an interruption finds the case in progress or complete,
    // never between. Throws failure, and the case is not kept.
    void keep();

private:
    output_file& open_ahead(part file);
    // Creates the file at `name`, the run's own from then on: false where
    // something stands there or it cannot be made, with errno.
    bool create_at(part file, const char* name);

    output_file file_;
    std::size_t slot_;
    mode how_;
    part open_ = part::input; // the file open, if one is
    removal& told_;
    bool opened_ = false;
    bool kept_ = false;
};

// Case i is taken up into the slot, to be written side by side: until it
// is complete, an interruption removes every case after it too.
void take_up(std::size_t slot, std::int64_t i);
// The complete case in the slot stays: every case before it is complete. A
// case written ahead is moved onto its names, the input file first, as one
// at a time writes them: where a name cannot take its file (another user's
// in a sticky directory, say), the case fails, its files go as a failure's
// do, recorded in `told`, and a failure is thrown.
void settle(std::size_t slot, removal& told);
// The case in the slot is done with, and made nothing: a check's, which
// leaves no case in progress behind it for the run that may follow.
void put_down(std::size_t slot);
// The complete case in the slot is taken back, since a case before it
// failed: its files are removed, as an interruption would remove them.
removal undo(std::size_t slot);

// The older files that the cases moved in replaced stand at their
// temporary names until they are removed here: freeing a file's bytes takes
// as long as the call that takes its last name, which is better made on a
// thread other than the one that moves the cases in. Removes every one
// waiting, each the file it was, waiting for one that another thread is
// removing. Not in a signal handler: remove() removes those.
void remove_replaced();
// Whether an older file waits to be removed by remove_replaced().
bool replaced_waiting();
// A new set begins: no file of it has been written yet.
void begin_set();

// Removes the files of every case in progress, and of every complete case
// after the first case taken up that is not complete, for an
// interruption's clean-up; the complete cases before it written ahead are
// moved onto their names, in order, as their settling would; and the older
// files that those moved in replaced. Async-signal-safe.
void remove();

} // namespace pending

} // namespace casegen

// The files of the case in progress, and their removal when a run stops.

#include "pending.hpp"

#include "failure.hpp"
#include "signals.hpp"
#include "system.hpp"

#include <atomic>
#include <cerrno>

namespace casegen {

namespace pending {

char infile[name_room];
char outfile[name_room];

namespace {

// Shared with a signal handler or, on Windows, the control handler's thread:
// lock-free atomics are safe in both.
std::atomic<bool> claimed[2] = {false, false};
std::atomic<std::intptr_t> handles[2] = {0, 0};
// The ids of the files opened, and of the answer file found.
std::atomic<std::uint64_t> devices[2] = {0, 0};
std::atomic<std::uint64_t> numbers[2] = {0, 0};
std::atomic<bool> found = false;
std::atomic<std::uint64_t> found_device = 0;
std::atomic<std::uint64_t> found_number = 0;
static_assert(std::atomic<bool>::is_always_lock_free &&
              std::atomic<std::intptr_t>::is_always_lock_free &&
              std::atomic<std::uint64_t>::is_always_lock_free);

std::size_t index(part file) { return file == part::input ? 0 : 1; }

} // namespace

const char* name_of(part file) { return file == part::input ? infile : outfile; }

void name(std::int64_t i, const case_names& names)
{
    names.input.format(i, infile);
    names.answer.format(i, outfile);
}

namespace {

// About to open the file: from now on it is the run's own. Sequentially
// consistent stores: the name is in place before a handler can see the flag,
// on this thread or another.
void claim(part file) { claimed[index(file)] = true; }

// Its open failed, so whatever stands at the name is not the run's.
void disclaim(part file) { claimed[index(file)] = false; }

// The system's handle of the open file, until it is closed, and the file's
// id, which stays: Windows removes an open file only when its last handle
// goes, so an interrupted run closes the handle itself before it ends; and
// only the file the run opened is ever removed, not one that has taken its
// name since.
void track(part file, std::intptr_t handle, const sys::file_id& id)
{
    devices[index(file)] = id.device;
    numbers[index(file)] = id.file;
    handles[index(file)] = handle;
}

void untrack(part file) { handles[index(file)] = 0; }

// The case's input file is the run's own: the regular answer file that
// stands from before answers what it held, and goes too if the case is not
// completed. Only this file, known by its id, whatever later takes its name.
void found_answer(const sys::file_id& id)
{
    found_device = id.device;
    found_number = id.file;
    found = true;
}

// The case is complete; its files stay.
void complete()
{
    claimed[0] = false;
    claimed[1] = false;
    found = false;
}

fate fate_of(int removal)
{
    switch (removal) {
    case 0:
    case 1:
        return fate::gone;
    case 2:
        return fate::taken;
    case 3:
        return fate::linked;
    default:
        return fate::stays;
    }
}

// Removes the file if it is claimed, or was found, and still stands at the
// name as a regular file, and disclaims it. Async-signal-safe.
fate remove(part file)
{
    // The ids go by value, in registers: nothing of 16 bytes on the stack,
    // which a signal handler's frame under an emulator may not align.
    const std::size_t i = index(file);
    const bool mine = claimed[i].exchange(false);
    fate what = fate::gone;
    if (mine)
        what = fate_of(
            sys::remove_own(name_of(file), {devices[i], numbers[i]}, handles[i].exchange(0)));
    // The answer file found is the run's own once the run has truncated it.
    if (file == part::answer && found.exchange(false) && what == fate::gone &&
        !(mine && found_device == devices[i] && found_number == numbers[i])) {
        const int removal = sys::remove_own(name_of(file), {found_device, found_number}, 0);
        what = removal == 1 ? fate::found_gone : fate_of(removal);
    }
    return what;
}

} // namespace

void remove()
{
    (void)remove(part::input);
    (void)remove(part::answer);
}

case_files::case_files(std::int64_t i, const case_names& names, removal& told) : told_(told)
{
    name(i, names);
}

output_file& case_files::open(part file, const std::optional<sys::file_id>& sizes)
{
    // One step as an interruption sees it: either the file was opened and
    // is the run's own, or whatever stands at the name is left alone.
    const interrupts_held held;
    // The answer that stands from before answers the input file about to be
    // replaced: it must not outlast the case, should the case not be
    // completed. Looked at first, so that it is the one that stood there
    // while the input file was still its own.
    sys::file_id old;
    const bool answered =
        file == part::input && sys::regular_here(name_of(part::answer), old) == 1 && old != sizes;
    opened_ = true;
    open_ = file;
    claim(file);
    sys::file_id id;
    try {
        file_.open(name_of(file));
        if (!file_.id(id))
            throw system_failure("cannot create ", name_of(file));
    } catch (...) {
        disclaim(file);
        throw;
    }
    track(file, file_.handle(), id);
    if (answered)
        found_answer(old);
    return file_;
}

void case_files::close()
{
    const interrupts_held held;
    untrack(open_);
    file_.close();
}

void case_files::keep()
{
    const interrupts_held held;
    untrack(open_);
    file_.close();
    complete();
    kept_ = true;
}

case_files::~case_files()
{
    if (kept_ || !opened_)
        return;
    // The file is closed with the step held and its handle forgotten first,
    // so that a handle that an interruption has closed itself is never
    // closed again.
    const interrupts_held held;
    untrack(part::input);
    untrack(part::answer);
    file_.abandon();
    for (part file : {part::input, part::answer}) {
        told_.what[index(file)] = remove(file);
        told_.error[index(file)] = errno;
    }
}

} // namespace pending

} // namespace casegen

// The files of the case in progress, and their removal when a run stops.

#include "pending.hpp"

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

// Sequentially consistent stores: the name is in place before a handler can
// see the flag, on this thread or another.
void claim(part file) { claimed[index(file)] = true; }

void disclaim(part file) { claimed[index(file)] = false; }

void track(part file, std::intptr_t handle, const sys::file_id& id)
{
    devices[index(file)] = id.device;
    numbers[index(file)] = id.file;
    handles[index(file)] = handle;
}

void untrack(part file) { handles[index(file)] = 0; }

void found_answer(const sys::file_id& id)
{
    found_device = id.device;
    found_number = id.file;
    found = true;
}

void done()
{
    claimed[0] = false;
    claimed[1] = false;
    found = false;
}

namespace {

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

} // namespace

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

void remove()
{
    (void)remove(part::input);
    (void)remove(part::answer);
}

} // namespace pending

} // namespace casegen

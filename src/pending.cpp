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
static_assert(std::atomic<bool>::is_always_lock_free &&
              std::atomic<std::intptr_t>::is_always_lock_free);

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

void track(part file, std::intptr_t handle) { handles[index(file)] = handle; }

void untrack(part file) { handles[index(file)] = 0; }

void done()
{
    claimed[0] = false;
    claimed[1] = false;
}

int remove(part file)
{
    if (!claimed[index(file)].exchange(false))
        return 0;
    return sys::remove_own(name_of(file), handles[index(file)].exchange(0)) == 0 ? 0 : errno;
}

void remove()
{
    (void)remove(part::input);
    (void)remove(part::answer);
}

} // namespace pending

} // namespace casegen

// The files of the case in progress, and their removal when a run stops.

#include "pending.hpp"

#include "failure.hpp"
#include "signals.hpp"
#include "system.hpp"
#include "temporary.hpp"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <vector>

namespace casegen {

namespace pending {

namespace {

// Where a case side by side is, as the clean-up after an interruption reads
// it.
enum class stage {
    apart,    // nothing side by side: a case one at a time, or none
    taken_up, // taken up, not yet complete
    complete, // complete, not yet settled
};

// A slot as a signal handler or, on Windows, the control handler's thread
// sees it: lock-free atomics are safe in both.
struct slot_files {
    char names[2][name_room];
    // Written ahead: the names the files stand under until they are moved
    // onto their own, each in turn.
    char temps[2][name_room];
    std::atomic<bool> ahead;
    // Written ahead where both its names held nothing: created there, with
    // nothing to move in, and removed from there if it never stays.
    std::atomic<bool> at_names;
    std::atomic<bool> moved[2];
    std::atomic<bool> claimed[2];
    std::atomic<std::intptr_t> handles[2];
    // The ids of the files opened, and of the answer file found.
    std::atomic<std::uint64_t> devices[2];
    std::atomic<std::uint64_t> numbers[2];
    std::atomic<bool> found;
    std::atomic<std::uint64_t> found_device;
    std::atomic<std::uint64_t> found_number;
    // Side by side: the case taken up into the slot, and whether it is
    // complete but not yet settled.
    std::atomic<std::int64_t> number;
    std::atomic<stage> now;
    // The older files that the case moved in replaced, left at its
    // temporary names until they are removed, off the run's own thread;
    // by id, under `removing`, which the next case written ahead in the
    // slot, needing the names, waits for too.
    char olds[2][name_room];
    std::atomic<bool> old_waiting[2];
    std::atomic<std::uint64_t> old_devices[2];
    std::atomic<std::uint64_t> old_numbers[2];
    std::mutex removing;
};
// The first slot stands from the start; the others, a few hundred
// kilobytes that a run one case at a time never needs, are asked for when
// cases are first written side by side, and stay.
slot_files alone;
std::atomic<slot_files*> others{nullptr};
static_assert(std::atomic<slot_files*>::is_always_lock_free);

slot_files& at(std::size_t slot) { return slot == 0 ? alone : others.load()[slot - 1]; }

// Each slot there is, for the clean-up.
template <typename each> void every_slot(const each& f)
{
    f(alone);
    if (slot_files* const more = others.load())
        for (std::size_t s = 0; s + 1 < slots; ++s)
            f(more[s]);
}

static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<stage>::is_always_lock_free &&
              std::atomic<std::intptr_t>::is_always_lock_free &&
              std::atomic<std::uint64_t>::is_always_lock_free);

static_assert(slots <= temporary_slots);

std::size_t index(part file) { return file == part::input ? 0 : 1; }

// The files with other names that the set has written at their own names,
// each with its name: a later case's name that leads to one of them would
// write one of the set's files twice, which no plan looks for where the
// sizes come from a terminal or a pipe. Bounded as the plan's ids are.
struct linked_file {
    sys::file_id id;
    std::string name;
};
std::mutex linked_lock;
std::vector<linked_file> linked_written;
constexpr std::size_t most_linked = 32768;

// The name at which the set wrote the file before, if it did; the file is
// noted as written at `name` otherwise.
std::optional<std::string> written_before(const sys::file_id& id, const char* name)
{
    const std::lock_guard<std::mutex> only(linked_lock);
    for (const linked_file& f : linked_written)
        if (f.id == id)
            return f.name;
    if (linked_written.size() < most_linked)
        linked_written.push_back({id, name});
    return std::nullopt;
}

// The name the file stands at: its temporary one until it is moved in.
const char* standing(const slot_files& s, std::size_t i)
{
    return s.ahead && !s.at_names && !s.moved[i] ? s.temps[i] : s.names[i];
}

} // namespace

const char* name_of(part file, std::size_t slot) { return at(slot).names[index(file)]; }

void name(std::int64_t i, const case_names& names, std::size_t slot)
{
    names.input.format(i, at(slot).names[0]);
    names.answer.format(i, at(slot).names[1]);
}

bool every_slot_ready()
{
    if (others.load() != nullptr)
        return true;
    slot_files* const more = new (std::nothrow) slot_files[slots - 1]();
    if (more == nullptr)
        return false;
    others = more;
    return true;
}

namespace {

// About to open the file: from now on it is the run's own. Sequentially
// consistent stores: the name is in place before a handler can see the flag,
// on this thread or another.
void claim(slot_files& s, part file) { s.claimed[index(file)] = true; }

// Its open failed, so whatever stands at the name is not the run's.
void disclaim(slot_files& s, part file) { s.claimed[index(file)] = false; }

// The system's handle of the open file, until it is closed, and the file's
// id, which stays: Windows removes an open file only when its last handle
// goes, so an interrupted run closes the handle itself before it ends; and
// only the file the run opened is ever removed, not one that has taken its
// name since.
void track(slot_files& s, part file, std::intptr_t handle, const sys::file_id& id)
{
    s.devices[index(file)] = id.device;
    s.numbers[index(file)] = id.file;
    s.handles[index(file)] = handle;
}

void untrack(slot_files& s, part file) { s.handles[index(file)] = 0; }

// The case's input file is the run's own: the regular answer file that
// stands from before answers what it held, and goes too if the case is not
// completed. Only this file, known by its id, whatever later takes its name.
void found_answer(slot_files& s, const sys::file_id& id)
{
    s.found_device = id.device;
    s.found_number = id.file;
    s.found = true;
}

// The case is complete, and so is every case before it; its files stay.
void complete(slot_files& s)
{
    s.claimed[0] = false;
    s.claimed[1] = false;
    s.found = false;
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
fate remove(slot_files& s, part file)
{
    // The ids go by value, in registers: nothing of 16 bytes on the stack,
    // which a signal handler's frame under an emulator may not align.
    const std::size_t i = index(file);
    const bool mine = s.claimed[i].exchange(false);
    fate what = fate::gone;
    if (mine)
        what = fate_of(sys::remove_own(standing(s, i), {s.devices[i], s.numbers[i]},
                                       s.handles[i].exchange(0)));
    // The answer file found is the run's own once the run has truncated it.
    if (file == part::answer && s.found.exchange(false) && what == fate::gone &&
        !(mine && s.found_device == s.devices[i] && s.found_number == s.numbers[i])) {
        const int removal = sys::remove_own(s.names[i], {s.found_device, s.found_number}, 0);
        what = removal == 1 ? fate::found_gone : fate_of(removal);
    }
    return what;
}

removal remove_both(slot_files& s)
{
    removal told;
    for (part file : {part::input, part::answer}) {
        told.what[index(file)] = remove(s, file);
        told.error[index(file)] = errno;
    }
    return told;
}

// The answer that stands at the name of a case moved in, and the older file
// it replaced, read into static storage: nothing of 16 bytes on a signal
// handler's stack. Only within a held step or the clean-up, which never run
// at once.
sys::file_id standing_answer;
sys::file_id replaced_file;

// Removes the older files the slot's case replaced, those still waiting.
// Async-signal-safe where `locked` is false, for the clean-up, which may
// find one that another thread is removing too: a removal by id is done
// once whoever does it.
void remove_old(slot_files& s)
{
    for (std::size_t i = 0; i < 2; ++i)
        if (s.old_waiting[i]) {
            // An older file that cannot be removed stays at the temporary
            // name, which the next run removes and tells.
            (void)sys::remove_own(s.olds[i], {s.old_devices[i], s.old_numbers[i]}, 0);
            s.old_waiting[i] = false;
        }
}

void remove_old_locked(slot_files& s)
{
    if (!s.old_waiting[0] && !s.old_waiting[1])
        return;
    const std::lock_guard<std::mutex> l(s.removing);
    remove_old(s);
}

// Moves a complete case written ahead onto its names, the input file first,
// as one at a time writes them. Where the answer's cannot take its file, the
// regular answer that stood there answered the input file just replaced: it
// is the case's to remove, as one at a time's would be. 0, or why not, with
// the part that failed. Async-signal-safe.
int move_in(slot_files& s, part& failed)
{
    const bool answered = sys::replace_refused(s.names[1]) == 0 &&
        sys::regular_here(s.names[1], standing_answer) == 1;
    for (part file : {part::input, part::answer}) {
        const std::size_t i = index(file);
        // The older file is not removed here: its bytes are freed where its
        // last name goes, which is left to remove_replaced(). None waits in
        // the slot: its case, written ahead, removed them before its open.
        const int swapped = sys::swap_in(s.temps[i], s.names[i], replaced_file);
        if (swapped < 0) {
            failed = file;
            return errno;
        }
        s.moved[i] = true;
        if (swapped == 1) {
            std::memcpy(s.olds[i], s.temps[i], name_room);
            s.old_devices[i] = replaced_file.device;
            s.old_numbers[i] = replaced_file.file;
            s.old_waiting[i] = true;
        }
        if (file == part::input && answered)
            found_answer(s, standing_answer);
    }
    return 0;
}

} // namespace

void remove()
{
    // A complete case before the first one that is not stays, as it would
    // one at a time; every other case's files go.
    std::int64_t first = std::numeric_limits<std::int64_t>::max();
    every_slot([&](slot_files& s) {
        if (s.now == stage::taken_up && s.number < first)
            first = s.number;
    });
    // Those written ahead are moved in, in order; from one that cannot be,
    // none stays.
    for (;;) {
        slot_files* next = nullptr;
        every_slot([&](slot_files& s) {
            if (s.now == stage::complete && s.number < first && s.ahead && !s.at_names &&
                s.claimed[1] && (next == nullptr || s.number < next->number))
                next = &s;
        });
        if (next == nullptr)
            break;
        part failed = part::input;
        if (move_in(*next, failed) != 0)
            first = next->number;
        else
            complete(*next);
    }
    every_slot([&](slot_files& s) {
        if (s.now == stage::complete && s.number < first) {
            complete(s);
            return;
        }
        (void)remove(s, part::input);
        (void)remove(s, part::answer);
    });
    every_slot(remove_old);
}

void begin_set()
{
    const std::lock_guard<std::mutex> only(linked_lock);
    linked_written.clear();
}

void remove_replaced() { every_slot(remove_old_locked); }

bool replaced_waiting()
{
    bool any = false;
    every_slot([&](const slot_files& s) { any = any || s.old_waiting[0] || s.old_waiting[1]; });
    return any;
}

void take_up(std::size_t slot, std::int64_t i)
{
    slot_files& s = at(slot);
    s.number = i;
    s.now = stage::taken_up;
}

// Held, as keep() is: an interruption between its stores would find the
// input file disclaimed and the answer still the run's, and remove the one
// without the other.
void settle(std::size_t slot, removal& told)
{
    const interrupts_held held;
    slot_files& s = at(slot);
    part failed = part::input;
    if (const int error = s.ahead && !s.at_names ? move_in(s, failed) : 0) {
        // Not complete after all: an interruption now leaves the cases
        // after it to go.
        s.now = stage::taken_up;
        told = remove_both(s);
        throw system_failure("cannot replace ", s.names[index(failed)], sys::error_of(error));
    }
    complete(s);
    s.now = stage::apart;
}

void put_down(std::size_t slot) { at(slot).now = stage::apart; }

removal undo(std::size_t slot)
{
    const interrupts_held held;
    at(slot).now = stage::taken_up;
    return remove_both(at(slot));
}

case_files::case_files(std::int64_t i, const case_names& names, removal& told, std::size_t slot,
                       mode how)
    : slot_(slot), how_(how), told_(told)
{
    name(i, names, slot);
    slot_files& s = at(slot);
    s.ahead = how == mode::ahead || how == mode::ahead_new;
    s.at_names = false;
    s.moved[0] = false;
    s.moved[1] = false;
    if (s.ahead) {
        temporary_name(names.input, "in", slot, s.temps[0]);
        temporary_name(names.answer, "out", slot, s.temps[1]);
    }
}

output_file& case_files::open(part file, const std::optional<sys::file_id>& sizes, bool awaited)
{
    slot_files& s = at(slot_);
    // One step as an interruption sees it: either the file was opened and
    // is the run's own, or whatever stands at the name is left alone.
    const interrupts_held held;
    if (s.ahead)
        return open_ahead(file);
    // The answer that stands from before answers the input file about to be
    // replaced: it must not outlast the case, should the case not be
    // completed. Looked at first, so that it is the one that stood there
    // while the input file was still its own.
    sys::file_id old;
    const bool answered = file == part::input &&
        sys::regular_here(name_of(part::answer, slot_), old) == 1 && old != sizes;
    opened_ = true;
    open_ = file;
    claim(s, file);
    try {
        file_.open(name_of(file, slot_));
    } catch (...) {
        disclaim(s, file);
        throw;
    }
    sys::file_id id;
    if (!file_.id(id)) {
        // Created or truncated all the same: known by the regular file at
        // its name instead, it goes as a case's files go when it fails.
        const std::error_code why = sys::last_error();
        if (sys::regular_here(name_of(file, slot_), id) == 1) {
            track(s, file, file_.handle(), id);
            if (answered)
                found_answer(s, old);
        } else {
            disclaim(s, file);
        }
        throw system_failure("cannot create ", name_of(file, slot_), why);
    }
    // Two names of the case that are one file: found at the input file's
    // open where the answer's name holds it already, before a byte of it
    // changes, and it is left as it was; else at the answer's, and the input
    // file goes as a failure's does.
    const bool one = file == part::input ? answered && old == id
                                         : id == sys::file_id{s.devices[0], s.numbers[0]};
    if (one) {
        file_.abandon();
        disclaim(s, file);
        throw failure(std::string(name_of(part::input, slot_)) + " and " +
                      name_of(part::answer, slot_) +
                      " are one file: each file of the set must be one of its own");
    }
    if (file_.found().linked)
        if (const std::optional<std::string> before = written_before(id, name_of(file, slot_))) {
            file_.abandon();
            disclaim(s, file);
            throw failure(*before + " and " + name_of(file, slot_) +
                          " are one file: each file of the set must be one of its own");
        }
    track(s, file, file_.handle(), id);
    if (answered)
        found_answer(s, old);
    // Nothing is read ahead: an operator or a script waits for it. The file
    // is the run's own by now, and goes as a failed case's does.
    if (awaited)
        file_.empty_now();
    return file_;
}

bool case_files::create_at(part file, const char* name)
{
    slot_files& s = at(slot_);
    const std::size_t i = index(file);
    claim(s, file);
    try {
        if (!file_.open_new(name, s.names[i])) {
            const int why = errno;
            disclaim(s, file);
            // Short of a descriptor, it is told as such: the cases beside
            // it may hold them.
            if (lacking(why))
                throw system_failure("cannot create ", s.names[i], sys::error_of(why));
            errno = why;
            return false;
        }
    } catch (...) {
        disclaim(s, file);
        throw;
    }
    sys::file_id id;
    if (!file_.id(id)) {
        // Made all the same: known by its name, as open() knows a file whose
        // id cannot be read.
        const std::error_code why = sys::last_error();
        if (sys::regular_here(name, id) == 1)
            track(s, file, file_.handle(), id);
        else
            disclaim(s, file);
        throw system_failure("cannot create ", s.names[i], why);
    }
    track(s, file, file_.handle(), id);
    return true;
}

output_file& case_files::open_ahead(part file)
{
    slot_files& s = at(slot_);
    const std::size_t i = index(file);
    opened_ = true;
    open_ = file;
    // Where nothing at all stands at its names, the case's files are
    // created there, since no older file is there to keep; they go again if
    // the case never stays. A name taken meanwhile leaves the case to its
    // turn.
    if (file == part::input) {
        s.at_names = true;
        if (create_at(file, s.names[i]))
            return file_;
        s.at_names = false;
        if (errno != EEXIST || how_ == mode::ahead_new)
            throw not_ahead{};
    } else if (s.at_names) {
        if (create_at(file, s.names[i]))
            return file_;
        throw not_ahead{};
    }
    // Else under temporary names, and both names must take the files as
    // they stand: where one holds what a file moved onto it would not
    // replace as one at a time writes into it, the case waits for its turn.
    if (file == part::input) {
        if (sys::replace_refused(s.names[0]) != 0 || sys::replace_refused(s.names[1]) != 0)
            throw not_ahead{};
        // The temporary name may still hold the older file that the
        // slot's last case replaced.
        remove_old_locked(s);
    }
    if (!create_at(file, s.temps[i]))
        throw not_ahead{};
    return file_;
}

void case_files::close()
{
    const interrupts_held held;
    untrack(at(slot_), open_);
    file_.close();
}

void case_files::keep()
{
    const interrupts_held held;
    untrack(at(slot_), open_);
    file_.close();
    if (how_ == mode::alone)
        complete(at(slot_));
    else
        at(slot_).now = stage::complete;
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
    slot_files& s = at(slot_);
    untrack(s, part::input);
    untrack(s, part::answer);
    file_.abandon();
    told_ = remove_both(s);
}

} // namespace pending

} // namespace casegen

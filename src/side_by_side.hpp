// Cases taken up in order and done side by side, on threads of their own,
// with the outcome of doing them one at a time.

#pragma once

#include "progress.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace casegen::side_by_side {

// What taking up the next case gave.
enum class taken {
    one,  // a case, with more perhaps to come
    last, // a case, and none after it
    none, // no more cases
};

// Thrown from `work` once the case's `stop` is set: a case before it
// failed, so it is not wanted.
struct stopped {};

// Thrown from `work` for a light case on a worker, having left nothing of
// it, where it costs less written in its turn: it waits again, for the run's
// own thread, which takes every light case from then on.
struct not_yet {};

// Thrown from `work`, having left nothing of the case, where what the cases
// beside it do may change its outcome (the room they take): the case is
// done again once every case before it is complete and nothing else runs,
// as one at a time would do it, and the cases after it are taken back and
// done again after it. What it lacked says what comes after it.
struct again_alone {
    enum class lack {
        turn,  // its turn: what stands at its names is replaced only then
        room,  // room that the cases beside it took: the rest of the set is
               // done one at a time, so that no case is begun a third time
        means, // a descriptor or memory that the cases beside it held:
               // fewer run at once from then on
    };
    lack what = lack::turn;
};

// What the run gives the schedule. Each case has a slot of its own, from its
// taking up until it is settled or the run ends; `work` runs on a worker,
// the rest on the thread that calls run().
struct cases {
    // Takes up the next case, in order, into the slot, and says how heavy
    // it is: the heaviest cases waiting start first, so that the last to
    // end does not run alone. What it throws fails that case.
    std::function<taken(std::size_t slot, std::uint64_t& weight)> take;
    // Does the case: returns once it is complete, or throws failure (or
    // stopped, once `stop` is set) having left nothing of it. `worker`
    // counts from 0, one for each thread; the run's own thread is the last,
    // `workers`.
    std::function<void(std::size_t slot, unsigned worker, const std::atomic<bool>& stop)> work;
    // The case is complete, and so is every case before it: it stays. What
    // it throws fails that case, as a failure of its work would.
    std::function<void(std::size_t slot)> settle;
    // The case is complete, but one before it failed: it is taken back.
    std::function<void(std::size_t slot)> undo;
    // The case failed, or was stopped or never begun because one before it
    // failed; called once the run has ended, in order, from the failed one
    // on, before its failure is thrown.
    std::function<void(std::size_t slot)> left;
};

// Does the cases on up to `workers` threads, never more than `workers` at
// once (the light ones on this thread among them), at most `window` taken
// up at once, each in a slot from 0 to before `window`, and settles each
// once it and every case before it are complete. Where a case fails, the
// cases before it are let end, every case after it is stopped or taken
// back, and the earliest failure is thrown: what stays is what doing the
// cases one at a time would leave. Where no thread can be started, the
// cases are done on this one.
// A case lighter than this, in bytes, is light: the run's own thread takes
// it, and a worker only where no heavier case waits, once several light
// ones do, since a hand-off to a thread, a wake of a few to tens of
// microseconds, costs more than writing one such case saves.
inline constexpr std::uint64_t light_below = std::uint64_t{1} << 20;
inline bool light(std::uint64_t weight) { return weight < light_below; }
void run(cases& c, unsigned workers, std::size_t window, const progress::thread_start& start);

} // namespace casegen::side_by_side

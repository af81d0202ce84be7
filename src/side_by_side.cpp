// Cases done side by side: taken up in order, the heaviest waiting first,
// settled in order.

#include "side_by_side.hpp"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace casegen::side_by_side {

namespace {

enum class state { waiting, running, done, failed, stopped };

struct entry {
    state now = state::waiting;
    std::uint64_t weight = 0;
    bool light = false; // taken by a worker only where no heavy one waits
    std::exception_ptr error;
    std::atomic<bool> stop{false};
};

constexpr std::uint64_t none = std::numeric_limits<std::uint64_t>::max();
// The most light cases a worker takes at once.
constexpr unsigned most_together = 8;

// The cases taken up and not yet settled are those numbered (in the order
// taken) from `front` to before `next`, each in the slot of its number
// modulo the window; so at most a window of them at once.
class schedule {
public:
    schedule(cases& c, unsigned workers, std::size_t window, const progress::thread_start& start)
        : c_(c), workers_(workers), at_once_(workers), window_(window), start_(start),
          slots_(std::make_unique<entry[]>(window)), weights_(window)
    {
    }
    schedule(const schedule&) = delete;
    schedule& operator=(const schedule&) = delete;
    // On every way out, each case still running is stopped, and waited for.
    ~schedule() { end(); }

    void run();

private:
    entry& at(std::uint64_t k) { return slots_[slot(k)]; }
    std::size_t slot(std::uint64_t k) const { return static_cast<std::size_t>(k % window_); }

    // A case waiting that may start: one before the first that failed,
    // since every case after it is taken back anyway. Of the heavy, the
    // heaviest; of the light, the first, which settles soonest. A worker
    // takes a light one where no heavy one waits.
    // Never more cases at once than workers, the run's own thread's among
    // them, nor than the limits have left room for.
    std::optional<std::uint64_t> pick(bool light)
    {
        std::optional<std::uint64_t> best;
        if (running_ >= at_once_)
            return best;
        for (std::uint64_t k = front_; k < next_ && k < failed_at_; ++k) {
            // Nothing after a case to be done alone, and that one only
            // once it is alone.
            if (k > alone_at_ || (k == alone_at_ && !alone_now(k)))
                break;
            const entry& e = at(k);
            if (e.now != state::waiting || e.light != light)
                continue;
            if (light)
                return k;
            if (!best || e.weight > at(*best).weight)
                best = k;
        }
        return best;
    }

    // Every case before k is settled, and none after it runs or is still
    // complete: its files would take room beside it until taken back.
    bool alone_now(std::uint64_t k)
    {
        if (front_ != k)
            return false;
        for (std::uint64_t j = k + 1; j < next_; ++j)
            if (at(j).now == state::running || at(j).now == state::done)
                return false;
        return true;
    }

    // A heavy case, or a light one while they go to the workers too.
    std::optional<std::uint64_t> for_a_worker()
    {
        if (std::optional<std::uint64_t> k = pick(false))
            return k;
        return light_to_workers_ ? pick(true) : std::nullopt;
    }

    unsigned light_waiting()
    {
        unsigned n = 0;
        for (std::uint64_t k = front_; k < next_; ++k)
            n += at(k).now == state::waiting && at(k).light ? 1U : 0U;
        return n;
    }

    bool busy()
    {
        for (std::uint64_t k = front_; k < next_; ++k)
            if (at(k).now == state::running || (at(k).now == state::waiting && k < failed_at_))
                return true;
        return false;
    }

    void take_up(std::unique_lock<std::mutex>& l);
    // Case k, taken up, waits to be begun.
    void publish(std::uint64_t k, std::uint64_t weight);
    // Whether any case was settled, which makes room for more to be taken.
    bool settle(std::unique_lock<std::mutex>& l);
    void another_worker();
    void worker(unsigned w);
    // What doing a case gave.
    struct outcome {
        state end = state::done;
        std::exception_ptr error;
        bool again = false;       // to be done alone
        bool fewer = false;       // short of what the cases beside it held
        bool lacked_room = false; // short of the room they took
        bool later = false;       // a light case, to be done in its turn
    };
    // Does case k, with the lock let go.
    outcome attempt(std::uint64_t k, unsigned w);
    // Takes in what case k gave; whether the run's thread has to look.
    bool ended(std::uint64_t k, const outcome& o);
    // Does cases k to before k + count in a row, on one thread, with the
    // lock let go meanwhile: a row that one of them does not complete ends
    // there, the rest waiting again.
    void work(std::unique_lock<std::mutex>& l, std::uint64_t k, unsigned count, unsigned w);
    // How many cases from k a worker takes at once: light ones in a row.
    unsigned together(std::uint64_t k);
    void failed(std::uint64_t k);
    void alone(std::uint64_t k);
    // One at a time from now on: the first case not settled is the one to
    // be done alone, once the one before it is.
    void next_alone();
    // The complete cases after the one to be done alone, taken back to be
    // done again after it.
    void take_back_after_alone(std::unique_lock<std::mutex>& l);
    // Looked for afresh after each case taken back: while its files went,
    // an earlier case may have asked to be done alone.
    std::optional<std::uint64_t> complete_after_alone()
    {
        if (alone_at_ != none)
            for (std::uint64_t j = alone_at_ + 1; j < next_; ++j)
                if (at(j).now == state::done)
                    return j;
        return std::nullopt;
    }
    void end();

    cases& c_;
    const unsigned workers_;
    // Lowered, down to one, each time a case lacks what the cases beside it
    // hold.
    unsigned at_once_;
    // Once a case lacked the room the cases beside it took: each case from
    // then on is done alone, in order, as one at a time does it, so that a
    // set that nearly fits begins no case more than twice.
    bool one_at_a_time_ = false;
    const std::size_t window_;
    const progress::thread_start& start_;
    std::mutex mutex_;
    std::condition_variable wake_workers_;
    std::condition_variable wake_run_;
    const std::unique_ptr<entry[]> slots_;
    std::uint64_t front_ = 0;
    std::uint64_t next_ = 0;
    std::uint64_t failed_at_ = none;
    std::uint64_t alone_at_ = none;
    unsigned running_ = 0;
    bool taking_ = true;
    bool quit_ = false;
    unsigned idle_ = 0;
    unsigned called_ = 0; // idle workers woken, not yet awake
    // Until a light case is found to cost less in its turn.
    bool light_to_workers_ = true;
    std::vector<std::thread> threads_;
    std::vector<std::uint64_t> weights_; // of the cases being taken up
};

void schedule::take_up(std::unique_lock<std::mutex>& l)
{
    while (taking_ && failed_at_ == none && next_ < front_ + window_) {
        // As many as there is room for, with the lock let go: only this
        // thread takes cases up and settles them, so their slots stay free.
        const std::uint64_t from = next_;
        const auto room = static_cast<std::size_t>(front_ + window_ - next_);
        l.unlock();
        std::size_t got = 0;
        taken t = taken::one;
        std::exception_ptr error;
        while (got < room && t == taken::one) {
            try {
                t = c_.take(slot(from + got), weights_[got]);
            } catch (...) {
                // Out of memory, say: the case fails where it was to be
                // taken.
                error = std::current_exception();
                break;
            }
            if (t != taken::none)
                ++got;
        }
        l.lock();
        for (std::size_t i = 0; i < got; ++i)
            publish(from + i, weights_[i]);
        if (error) {
            const std::uint64_t k = next_++;
            at(k).now = state::failed;
            at(k).error = error;
            failed(k);
            break;
        }
        taking_ = t == taken::one;
    }
}

void schedule::publish(std::uint64_t k, std::uint64_t weight)
{
    entry& e = at(k);
    e.now = state::waiting;
    e.weight = weight;
    e.light = light(weight);
    e.error = nullptr;
    e.stop = false;
    ++next_;
    // A light case is worth a thread only among others: a wake costs about
    // as much as writing it, so a worker is called for the second one
    // waiting, and takes several at a time without a wake while any wait.
    if (e.light && (!light_to_workers_ || light_waiting() < 2))
        return;
    // Each idle worker is woken once, however many cases come before it
    // wakes.
    if (idle_ > called_) {
        ++called_;
        wake_workers_.notify_one();
    } else if (threads_.size() < workers_) {
        another_worker();
    }
}

void schedule::another_worker()
{
    const auto w = static_cast<unsigned>(threads_.size());
    try {
        threads_.reserve(workers_);
        threads_.push_back(start_([this, w] { worker(w); }));
    } catch (...) {
        // One thread fewer: the cases wait for those there are, or, where
        // there is none, are done on the run's own.
    }
}

bool schedule::settle(std::unique_lock<std::mutex>& l)
{
    const std::uint64_t before = front_;
    while (front_ < next_ && front_ < failed_at_ && at(front_).now == state::done) {
        // Every complete case in a row, with the lock let go: a complete
        // case stays so, and only this thread settles.
        std::uint64_t end = front_;
        while (end < next_ && end < failed_at_ && at(end).now == state::done)
            ++end;
        l.unlock();
        std::uint64_t k = front_;
        std::exception_ptr error;
        for (; k < end; ++k) {
            try {
                c_.settle(slot(k));
            } catch (...) {
                error = std::current_exception();
                break;
            }
        }
        l.lock();
        front_ = k;
        if (error) {
            at(k).now = state::failed;
            at(k).error = error;
            failed(k);
            break;
        }
    }
    // A case to be done alone that is settled has been.
    if (alone_at_ != none && alone_at_ < front_)
        alone_at_ = none;
    // The case to be done alone may be alone now.
    if (alone_at_ != none && front_ != before)
        wake_workers_.notify_all();
    return front_ != before;
}

schedule::outcome schedule::attempt(std::uint64_t k, unsigned w)
{
    outcome o;
    entry& e = at(k);
    // Stopped before it began, in a row taken together.
    if (e.stop) {
        o.end = state::stopped;
        return o;
    }
    try {
        c_.work(slot(k), w, e.stop);
    } catch (const stopped&) {
        o.end = state::stopped;
    } catch (const not_yet&) {
        o.end = state::waiting;
        o.later = true;
    } catch (const again_alone& a) {
        o.again = true;
        o.fewer = a.what == again_alone::lack::means;
        o.lacked_room = a.what == again_alone::lack::room;
    } catch (...) {
        o.end = state::failed;
        o.error = std::current_exception();
    }
    return o;
}

bool schedule::ended(std::uint64_t k, const outcome& o)
{
    entry& e = at(k);
    // Taken in under the lock, as every worker may lack at once.
    one_at_a_time_ = one_at_a_time_ || o.lacked_room;
    light_to_workers_ = light_to_workers_ && !o.later;
    // The cases still running had what they needed; this one, beside them,
    // did not.
    if (o.fewer)
        at_once_ = std::max(1U, std::min(at_once_ - 1, running_));
    e.now = o.end;
    if (k == alone_at_)
        alone_at_ = none;
    if (o.again)
        alone(k);
    // Stopped for a case before it that is to be done alone, or for one at
    // a time from then on: it is done again after that one. A light case
    // left for later waits again too.
    if ((o.end == state::stopped && k < failed_at_) || o.end == state::waiting) {
        e.now = state::waiting;
        e.stop = false;
    }
    if (o.end == state::failed) {
        e.error = o.error;
        failed(k);
    }
    // The run's thread settles in order: a case after the first not
    // settled that is done gives it nothing to do yet, unless cases are
    // being taken back, for a failure or a case to be done alone.
    return k == front_ || o.end != state::done || o.again || failed_at_ != none ||
        alone_at_ != none || one_at_a_time_;
}

void schedule::work(std::unique_lock<std::mutex>& l, std::uint64_t k, unsigned count, unsigned w)
{
    for (std::uint64_t j = k; j < k + count; ++j)
        at(j).now = state::running;
    ++running_;
    l.unlock();
    std::array<outcome, most_together> o;
    unsigned begun = 0;
    while (begun < count && (o[begun] = attempt(k + begun, w)).end == state::done)
        ++begun;
    // The one that did not end complete was begun too.
    if (begun < count)
        ++begun;
    l.lock();
    --running_;
    const bool alone_pending = alone_at_ != none;
    bool wake_run = false;
    for (unsigned i = 0; i < begun; ++i)
        wake_run = ended(k + i, o[i]) || wake_run;
    // Those after it in the row were never begun.
    for (std::uint64_t j = k + begun; j < k + count; ++j) {
        at(j).now = state::waiting;
        at(j).stop = false;
    }
    // Once the light cases are its own alone, one waiting is the run's
    // thread's to take, which it could not while every worker was busy.
    if (!light_to_workers_ && pick(true))
        wake_run = true;
    if (wake_run)
        wake_run_.notify_one();
    // Only a case done alone, or one waiting to be, changes what the idle
    // workers may start when a case ends; and the end of one of the run's
    // own, which held a worker back where every other one was busy, or of
    // a row that left cases waiting, from a case it may take.
    if (alone_pending || alone_at_ != none)
        wake_workers_.notify_all();
    else if ((w == workers_ || begun < count) && idle_ > 0 && for_a_worker())
        wake_workers_.notify_one();
}

unsigned schedule::together(std::uint64_t k)
{
    // Light cases in a row, a share of the window for each thread at once,
    // unless cases are done alone.
    const std::uint64_t most =
        std::clamp<std::uint64_t>(window_ / (std::size_t{2} * at_once_), 1, most_together);
    unsigned count = 1;
    if (!at(k).light || alone_at_ != none || one_at_a_time_)
        return count;
    while (count < most && k + count < next_ && k + count < failed_at_ &&
           at(k + count).now == state::waiting && at(k + count).light)
        ++count;
    return count;
}

void schedule::worker(unsigned w)
{
    std::unique_lock<std::mutex> l(mutex_);
    for (;;) {
        std::optional<std::uint64_t> k;
        ++idle_;
        wake_workers_.wait(l, [&] { return quit_ || (k = for_a_worker()).has_value(); });
        --idle_;
        // Woken or not, it is awake.
        called_ = std::min(called_, idle_);
        if (!k)
            return;
        work(l, *k, together(*k), w);
    }
}

// Nothing after the earliest failure is wanted: what runs is stopped, what
// waits is never begun, and nothing more is taken up.
void schedule::failed(std::uint64_t k)
{
    if (k >= failed_at_)
        return;
    failed_at_ = k;
    taking_ = false;
    for (std::uint64_t j = k + 1; j < next_; ++j)
        if (at(j).now == state::running)
            at(j).stop = true;
}

void schedule::alone(std::uint64_t k)
{
    at(k).now = state::waiting;
    at(k).stop = false;
    if (k >= alone_at_)
        return;
    alone_at_ = k;
    for (std::uint64_t j = k + 1; j < next_; ++j)
        if (at(j).now == state::running)
            at(j).stop = true;
}

void schedule::take_back_after_alone(std::unique_lock<std::mutex>& l)
{
    bool any = false;
    while (const std::optional<std::uint64_t> j = complete_after_alone()) {
        // It stays complete until its files are gone, which holds back the
        // case to be done alone.
        l.unlock();
        c_.undo(slot(*j));
        l.lock();
        // Its stop may have come after it was complete.
        at(*j).now = state::waiting;
        at(*j).stop = false;
        any = true;
    }
    // The case to be done alone may be alone now.
    if (any)
        wake_workers_.notify_all();
}

void schedule::next_alone()
{
    if (!one_at_a_time_ || alone_at_ != none || front_ >= next_ || front_ >= failed_at_)
        return;
    // It may be running already, begun beside others: what runs after it
    // is stopped, to be done after it.
    alone_at_ = front_;
    for (std::uint64_t j = front_ + 1; j < next_; ++j)
        if (at(j).now == state::running)
            at(j).stop = true;
    wake_workers_.notify_all();
}

void schedule::run()
{
    std::unique_lock<std::mutex> l(mutex_);
    for (;;) {
        take_up(l);
        next_alone();
        take_back_after_alone(l);
        if (settle(l))
            continue;
        if (front_ == next_ && !taking_)
            break;
        if (failed_at_ != none && !busy())
            break;
        // The light cases are this thread's, and the others too where no
        // thread could be started.
        std::optional<std::uint64_t> k = pick(true);
        if (!k && threads_.empty())
            k = pick(false);
        if (k) {
            work(l, *k, 1, workers_);
            continue;
        }
        wake_run_.wait(l);
    }
    l.unlock();
    end();
    if (failed_at_ == none)
        return;
    for (std::uint64_t k = failed_at_ + 1; k < next_; ++k)
        if (at(k).now == state::done)
            c_.undo(slot(k));
    for (std::uint64_t k = failed_at_; k < next_; ++k)
        c_.left(slot(k));
    std::rethrow_exception(at(failed_at_).error);
}

void schedule::end()
{
    {
        const std::lock_guard<std::mutex> l(mutex_);
        quit_ = true;
        for (std::uint64_t k = front_; k < next_; ++k)
            if (at(k).now == state::running && k != failed_at_)
                at(k).stop = true;
    }
    wake_workers_.notify_all();
    for (std::thread& t : threads_)
        if (t.joinable())
            t.join();
}

} // namespace

void run(cases& c, unsigned workers, std::size_t window, const progress::thread_start& start)
{
    schedule s(c, workers, window, start);
    s.run();
}

} // namespace casegen::side_by_side

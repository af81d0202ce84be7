// The set written (or checked) side by side: its cases taken up in order,
// their sizes read ahead, each written on a lane of its own, and their
// outcomes told in the cases' order.

#include "set_side_by_side.hpp"

#include "digits.hpp"
#include "draws.hpp"
#include "failure.hpp"
#include "families.hpp"
#include "pending.hpp"
#include "plan.hpp"
#include "progress.hpp"
#include "random_text.hpp"
#include "room.hpp"
#include "side_by_side.hpp"
#include "signals.hpp"
#include "system.hpp"
#include "writer.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace casegen {

namespace {

// What reading a case's size ahead gave.
enum class size_read {
    read,        // its size
    bad,         // none: it fails once its input file stands, as one at a time fails
    bad_skipped, // none, for a case only skipped: it fails at once
};

// A check's share of one large case's input file, on a lane of its own:
// the case's values from `first`, `count` of them, and what comparing them
// gave, told once the parts before it have been.
struct piece {
    unsigned index = 0;
    unsigned parts = 0; // 0 where the case is checked whole
    std::int64_t first = 0;
    std::int64_t count = 0;
    double mean = 0; // the random family's bytes a value
    // The file's byte it was compared from: where the part starts, unless
    // the file differs before it, where the random family's part may have
    // found its values elsewhere, and is compared again.
    std::uint64_t from = 0;
    comparison::result r{}; // from there; where same, r.byte is its length
    std::string name;       // the input file's
    std::string error;      // why the file could not be read, told in turn
    std::string after;      // why the answer file could not be, told after
    bool last() const { return index + 1 == parts; }
};

// A case taken up to be written side by side: its size read ahead, and the
// draws where it starts.
struct ahead {
    case_job job{};
    std::int64_t m = 0;
    draws d;
    size_read size = size_read::read;
    std::string bad; // the failure, where its size could not be read
    // Short of a descriptor or memory, and to be tried again alone.
    bool lacked = false;
    pending::removal left{};
    std::vector<verdict> told;
    piece share;
    bool light = false; // in the schedule's weight
};

// Where the case in a slot is, as the cases beside it see it.
enum class stage {
    none,     // no case yet
    taken_up, // waiting for a thread, or done with a try
    running,  // at work, holding descriptors and memory
};

// One record a slot: the case taken up into it, which the schedule's calls
// read, and where its work is, which the other cases' threads read.
struct slot_record {
    ahead taken;
    std::atomic<stage> now{stage::none};
    // Whether another case ran beside it since its work began, holding
    // descriptors and memory that one at a time would not have held.
    std::atomic<bool> accompanied{false};
};

// The case's work begins: each of two cases that begin at once sees the
// other, or is seen.
void began(std::vector<slot_record>& slots, std::size_t slot)
{
    slots[slot].accompanied.store(false);
    slots[slot].now.store(stage::running);
    bool company = false;
    for (std::size_t s = 0; s < slots.size(); ++s)
        if (s != slot && slots[s].now.load() == stage::running) {
            slots[s].accompanied.store(true);
            company = true;
        }
    if (company)
        slots[slot].accompanied.store(true);
}

// What a case written side by side has of its own: a writer, and a
// destination as the run's, but for the order of its outcomes. One lane
// borrows the run's own writer (and comparison), idle meanwhile, so that a
// case done alone needs no more memory than one at a time does.
template <typename destination> struct lane;

template <> struct lane<to_files> {
    std::unique_ptr<writer> own; // none where borrowed
    to_files to;
    lane(const to_files& run, const shared_room& beside, bool borrowed)
        : own(borrowed ? nullptr : std::make_unique<writer>()),
          to(borrowed ? run.out : *own, run.space)
    {
        to.names = run.names;
        to.last = run.last;
        to.sizes = run.sizes;
        to.plan = run.plan;
        to.others = &beside;
    }
    // On a worker, a light case is written ahead only where its names
    // hold nothing: over older files, it costs less in its turn, written in
    // place, than under temporary names moved in and the older ones removed.
    void begin(ahead& a, bool worker)
    {
        to.told = &a.left;
        to.how = to.others->turn_come(to.slot) ? pending::mode::beside
            : a.light && worker                ? pending::mode::ahead_new
                                               : pending::mode::ahead;
        // The case one at a time would write now finds the older files of
        // every case before it gone, and their room free, as the plan
        // counted it.
        if (to.how == pending::mode::beside)
            pending::remove_replaced();
    }
    bool written_ahead() const { return to.how == pending::mode::ahead; }
    bool ready() const { return to.out.ready(); }
    static bool borrowable(const to_files& /*run*/) { return true; }
};

template <> struct lane<to_check> {
    std::unique_ptr<writer> own; // none where borrowed
    std::unique_ptr<comparison> own_against;
    to_check to;
    lane(const to_check& run, const shared_room& /*beside*/, bool borrowed)
        : own(borrowed ? nullptr : std::make_unique<writer>()),
          own_against(borrowed ? nullptr : std::make_unique<comparison>()),
          to(borrowed ? run.out : *own, borrowed ? run.against : *own_against)
    {
        to.names = run.names;
        to.last = run.last;
    }
    void begin(ahead& a, bool /*worker*/) { to.kept = &a.told; }
    static bool written_ahead() { return false; }
    bool ready() const { return to.out.ready() && to.against.ready(); }
    // The run's comparison asks for its buffer before any thread's stack
    // can take its room.
    static bool borrowable(const to_check& run) { return run.against.ready(); }
};

// Removes the older files that the cases moved in replaced, on a thread of
// its own, started at the first case settled and woken at each: freeing a
// file's bytes takes about as long as writing them, which the run's own
// thread, moving the cases in in order, would otherwise spend between
// cases. Where no thread can be started, the run's thread removes them.
class remover {
public:
    remover() = default;
    remover(const remover&) = delete;
    remover& operator=(const remover&) = delete;
    ~remover()
    {
        if (thread_.joinable()) {
            {
                const std::lock_guard<std::mutex> l(lock_);
                done_ = true;
            }
            woken_.notify_one();
            thread_.join();
        }
        pending::remove_replaced();
    }
    void wake()
    {
        if (!tried_) {
            tried_ = true;
            try {
                thread_ = start_without_interrupts([this] { loop(); });
            } catch (...) {
                // None: removed below instead.
            }
        }
        if (!thread_.joinable()) {
            pending::remove_replaced();
            return;
        }
        {
            const std::lock_guard<std::mutex> l(lock_);
            due_ = true;
        }
        woken_.notify_one();
    }

private:
    void loop()
    {
        std::unique_lock<std::mutex> l(lock_);
        for (;;) {
            woken_.wait(l, [this] { return due_ || done_; });
            if (!due_)
                return;
            due_ = false;
            l.unlock();
            pending::remove_replaced();
            l.lock();
        }
    }

    std::mutex lock_;
    std::condition_variable woken_;
    bool due_ = false;
    bool done_ = false;
    bool tried_ = false; // the run's thread's only
    std::thread thread_;
};

// The run's side of each outcome, in the cases' order.
void settle(to_files& to, ahead& a, std::size_t slot)
{
    pending::settle(slot, a.left);
    to.stays(a.job.i);
}
void settle(to_check& to, ahead& a, std::size_t slot)
{
    for (const verdict& v : a.told)
        to.report(v);
    pending::put_down(slot);
}
void undo(to_files& /*to*/, ahead& a, std::size_t slot) { a.left = pending::undo(slot); }
void undo(to_check& /*to*/, ahead& a, std::size_t slot)
{
    a.told.clear();
    pending::put_down(slot);
}
void left(to_files& to, ahead& a, std::size_t slot) { to.behind += left_behind(a.left, slot); }
void left(to_check& to, ahead& a, std::size_t slot)
{
    // The failed case's verdicts, told before its failure as one at a time
    // tells them; the cases after it are not told. A part tells its case's
    // as it settles.
    if (!to.failed && a.share.parts == 0)
        settle(to, a, slot);
    to.failed = true;
}

// Takes up the next case in order: reads its size, and moves the draws on
// past it; a case that is only skipped is passed over. A size that cannot be
// read makes the last case, one that fails.
side_by_side::taken take_next(order& at, input& in, draws& d, std::string_view newline, ahead& a,
                              std::uint64_t& weight)
{
    a = ahead{};
    for (; at.more(); ++at.i) {
        const family kind = at.kind();
        if (!at.wanted()) {
            try {
                skip_case(at.i, kind, in, d);
            } catch (const failure& e) {
                a.job = {at.i++, kind, newline};
                a.size = size_read::bad_skipped;
                a.bad = e.what();
                return side_by_side::taken::last;
            }
            continue;
        }
        a.job = {at.i++, kind, newline};
        a.d = d;
        try {
            a.m = read_case_size(in, a.job.i);
        } catch (const failure& e) {
            a.size = size_read::bad;
            a.bad = e.what();
            return side_by_side::taken::last;
        }
        d.skip(draws_taken(kind, a.m));
        // By the bytes it is expected to write: a random value takes
        // several digits, not the least one.
        const case_bytes b = bytes_of(kind, a.m, a.d, newline);
        const double expected = expected_bytes(kind, a.m, b);
        weight = expected < 0x1p63 ? static_cast<std::uint64_t>(expected) : std::uint64_t{1} << 63;
        return at.more() ? side_by_side::taken::one : side_by_side::taken::last;
    }
    return side_by_side::taken::none;
}

// A check's large case is cut into parts of this many bytes at least, as
// many as there are lanes at most (of those that stand in its file): a set of a few large cases is
// checked at the speed of its bytes, not of its largest file. Each part is heavy enough to be worth
// a hand-off.
constexpr std::uint64_t least_part = side_by_side::light_below;
constexpr unsigned most_parts = 16;

// The case being cut, and its next part.
struct cutting {
    ahead whole;
    unsigned next = 0;
    side_by_side::taken after = side_by_side::taken::none; // what taking it up gave
    std::uint64_t weight = 0;                              // of a part
};

side_by_side::taken take_part(const to_files& /*to*/, cutting& /*cut*/, order& at, input& in,
                              draws& d, std::string_view newline, ahead& a, std::uint64_t& weight,
                              unsigned /*cores*/, std::size_t /*slot*/)
{
    return take_next(at, in, d, newline, a, weight);
}

// The next part of the case being cut, or the next case, cut where it is
// large and its input file stands: a file that is missing, or is not a
// regular file, is told at once, checked whole.
side_by_side::taken take_part(const to_check& to, cutting& cut, order& at, input& in, draws& d,
                              std::string_view newline, ahead& a, std::uint64_t& weight,
                              unsigned cores, std::size_t slot)
{
    if (cut.next == cut.whole.share.parts) {
        const side_by_side::taken t = take_next(at, in, d, newline, a, weight);
        if (t == side_by_side::taken::none || a.size != size_read::read || a.m < 2)
            return t;
        // The random family's about: each value as long as the largest it
        // may be, a byte more at most than it is on average.
        const family kind = a.job.kind;
        const std::int64_t largest = std::min<std::int64_t>(a.m, draws::max_combined + 1);
        const double bytes = kind == family::random
            ? static_cast<double>(decimal(largest).view().size() + 1) * static_cast<double>(a.m)
            : static_cast<double>(range_start(kind, a.m, a.m, a.d));
        if (bytes < 2 * static_cast<double>(least_part))
            return t;
        pending::name(a.job.i, *to.names, slot);
        const sys::result<sys::looked> there =
            sys::look_at(pending::name_of(pending::part::input, slot));
        if (!there || there.value().what != sys::standing::regular)
            return t;
        const double most = std::min<double>(
            {static_cast<double>(cores), most_parts, bytes / static_cast<double>(least_part)});
        const auto parts = static_cast<unsigned>(most);
        if (parts < 2)
            return t;
        cut.whole = a;
        cut.whole.share.parts = parts;
        // Counted once a case, for each of its parts to look by.
        if (kind == family::random && a.m >= 10)
            cut.whole.share.mean = mean_value_bytes(a.m);
        cut.after = t;
        cut.next = 0;
        cut.weight = static_cast<std::uint64_t>(bytes / parts);
    }
    a = cut.whole;
    piece& p = a.share;
    p.index = cut.next++;
    const std::int64_t step = a.m / p.parts;
    p.first = step * p.index;
    p.count = p.last() ? a.m - p.first : step;
    weight = cut.weight;
    return p.last() ? cut.after : side_by_side::taken::one;
}

// Where a part after the first starts in the file: known for all but the
// random family's values of several digits, whose first values are looked
// for near where they should stand, to be made sure of once the parts
// before it are checked. Their sum strays from the mean as the square root
// of their count, by a few bytes each at most. A file whose verdict is
// known (one gone since) is not looked in.
std::uint64_t start_of(const ahead& a, comparison& c, std::uint64_t head)
{
    const piece& p = a.share;
    if (a.job.kind != family::random || a.m < 10 || !c.wants_more())
        return head + range_start(a.job.kind, a.m, p.first, a.d);
    const double first = static_cast<double>(p.first);
    const auto around = head + static_cast<std::uint64_t>(std::llround(first * p.mean));
    constexpr std::int64_t shown = 16;
    char text[shown * random_text::room];
    draws d = a.d;
    d.skip(2 * static_cast<std::uint64_t>(p.first));
    const char* end = random_text(a.m).write(text, shown, d);
    const auto reach = 4096 + 8 * static_cast<std::uint64_t>(std::sqrt(first));
    return c.find_near(around, reach, {text, static_cast<std::size_t>(end - text)})
        .value_or(around);
}

// A part's values compared with the file, from where it starts, or `at`.
void compare_share(ahead& a, to_check& to, std::optional<std::uint64_t> at)
{
    piece& p = a.share;
    comparison& c = to.against;
    const case_job& j = a.job;
    c.open(p.name.c_str());
    if (p.index == 0) {
        p.from = 0;
        to.start(c);
        line(to.out, a.m, j.newline);
    } else {
        const std::uint64_t head = decimal(a.m).view().size() + j.newline.size();
        p.from = at ? *at : start_of(a, c, head);
        c.start_at(p.from, ' ');
        to.start(c);
    }
    write_range(j.kind, a.m, p.first, p.count, a.d, to.out);
    to.out.finish();
    p.r = p.last() ? c.finish() : c.finish_range();
}

// A part, on a lane: a failure to read the file is held until its turn,
// since a difference before it may tell the file's verdict first. The last
// part checks the answer file too.
void check_share(ahead& a, to_check& to, std::size_t slot)
{
    piece& p = a.share;
    auto files = to.begin_case(a.job.i);
    p.name = pending::name_of(pending::part::input, slot);
    p.error.clear();
    try {
        compare_share(a, to, std::nullopt);
    } catch (const short_of&) {
        throw;
    } catch (const failure& e) {
        to.against.abandon();
        to.out.abandon();
        p.error = e.what();
    }
    p.after.clear();
    if (!p.last() || !p.error.empty())
        return;
    try {
        to.begin(files, pending::part::answer);
        line(to.out, answer(a.job.kind, a.m), a.job.newline);
        to.end(files, pending::part::answer);
    } catch (const short_of&) {
        throw;
    } catch (const failure& e) {
        to.against.abandon();
        to.out.abandon();
        p.after = e.what();
    }
}

// In the cases' order: each part's verdict, from where the parts before it
// end; the file's, told with its last part.
void settle_share(to_check& to, ahead& a, std::size_t slot,
                  const std::function<void(ahead&)>& again)
{
    piece& p = a.share;
    if (p.index == 0) {
        to.share_at = 0;
        to.share_told.reset();
    }
    if (!to.share_told) {
        // Its values found where they do not start: the file differs before
        // them, or they stand twice; compared again where they should be.
        if (p.from != to.share_at)
            again(a);
        if (!p.error.empty())
            throw failure(p.error);
        if (p.r.what == comparison::verdict::same && !p.last()) {
            to.share_at += p.r.byte;
        } else {
            comparison::result r = p.r;
            // A part after the first starts on the values' line, the second.
            if (p.index > 0) {
                r.byte += to.share_at;
                ++r.line;
            }
            to.share_told = r;
        }
    }
    if (!p.last())
        return;
    // A part is of the case's input file, which its seed's sign is read of.
    to.hold(a.job, a.m, a.d);
    const comparison::result& r = *to.share_told;
    to.report({p.name, r, a.job.i, seed_of(to, pending::part::input, r)});
    settle(to, a, slot);
    if (!p.after.empty())
        throw failure(p.after);
}

// The lanes not in use: a case takes one, or makes one, and gives it back
// once done, so that there are never more lanes than cases at once.
template <typename destination> class lane_pool {
public:
    lane_pool(const destination& run, const shared_room& beside, unsigned most)
        : run_(run), beside_(beside)
    {
        // Given back without an allocation, on every way out.
        idle_.reserve(most);
        idle_.push_back(std::make_unique<lane<destination>>(run, beside, true));
    }

    std::unique_ptr<lane<destination>> take()
    {
        {
            const std::lock_guard<std::mutex> l(lock_);
            if (!idle_.empty()) {
                std::unique_ptr<lane<destination>> taken = std::move(idle_.back());
                idle_.pop_back();
                return taken;
            }
        }
        auto made = std::make_unique<lane<destination>>(run_, beside_, false);
        if (!made->ready())
            throw std::bad_alloc();
        return made;
    }
    void give_back(std::unique_ptr<lane<destination>> l)
    {
        const std::lock_guard<std::mutex> held(lock_);
        idle_.push_back(std::move(l));
    }
    // A lane's memory let go, for a case that found none beside the others.
    void drop_one()
    {
        const std::lock_guard<std::mutex> l(lock_);
        const auto own = std::find_if(idle_.begin(), idle_.end(),
                                      [](const auto& lane) { return lane->own != nullptr; });
        if (own != idle_.end())
            idle_.erase(own);
    }

private:
    const destination& run_;
    const shared_room& beside_;
    std::mutex lock_;
    std::vector<std::unique_ptr<lane<destination>>> idle_;
};

// A lane taken from the pool for one case, given back however it ends.
template <typename destination> struct lane_held {
    explicit lane_held(lane_pool<destination>& from) : pool(from), l(from.take()) {}
    lane_pool<destination>& pool;
    std::unique_ptr<lane<destination>> l;
    lane_held(const lane_held&) = delete;
    lane_held& operator=(const lane_held&) = delete;
    ~lane_held() { pool.give_back(std::move(l)); }
};

// A lack of memory in a step of case i, told as that case's failure: the
// cases taken up lie ahead of the case that fails.
template <typename destination> failure out_of_memory(std::int64_t i)
{
    return failure(destination::failing + std::string(decimal(i).view()) + ": out of memory");
}

template <typename destination, typename step> void for_case(std::int64_t i, const step& f)
{
    try {
        f();
    } catch (const std::bad_alloc&) {
        throw out_of_memory<destination>(i);
    }
}

// What a case's try removed, with the answer file that an earlier try
// found and removed.
void keep_found(pending::removal& now, const pending::removal& before)
{
    for (std::size_t k = 0; k < 2; ++k)
        if (before.what[k] == pending::fate::found_gone && now.what[k] == pending::fate::gone)
            now.what[k] = pending::fate::found_gone;
}

// Writes (or checks) a case taken up, on a lane's writer.
template <typename destination>
void write_ahead(ahead& a, lane<destination>& l, metered& meter, std::size_t slot, bool worker)
{
    if (a.size == size_read::bad_skipped)
        throw failure(a.bad);
    l.to.slot = slot;
    l.to.meter = &meter;
    l.begin(a, worker);
    const auto size = [&] {
        if (a.size != size_read::read)
            throw failure(a.bad);
        return a.m;
    };
    if constexpr (std::is_same_v<destination, to_check>)
        if (a.share.parts > 0)
            return check_share(a, l.to, slot);
    // A case may be written again: its draws start where they did. A try
    // before may have removed the answer file that stood from before, which
    // this one no longer finds: that is still told with its failure.
    draws d = a.d;
    const pending::removal before = a.left;
    try {
        write_case(a.job, size, d, l.to);
    } catch (const short_of&) {
        // Told apart from the failures above: it may be tried again alone.
        keep_found(a.left, before);
        throw;
    } catch (const failure&) {
        keep_found(a.left, before);
        // One at a time would have failed at its names, replacing what
        // stood there: that is left to its turn, where it fails the same.
        if (l.written_ahead())
            throw side_by_side::again_alone{};
        throw;
    } catch (...) {
        keep_found(a.left, before);
        throw;
    }
}

// A case's last part completes it, as a case done whole does.
bool whole_case(const ahead& a) { return a.share.parts == 0 || a.share.last(); }

void settle(to_files& to, ahead& a, std::size_t slot, lane_pool<to_files>& /*lanes*/)
{
    settle(to, a, slot);
}

void settle(to_check& to, ahead& a, std::size_t slot, lane_pool<to_check>& lanes)
{
    if (a.share.parts == 0)
        return settle(to, a, slot);
    settle_share(to, a, slot, [&](ahead& again) {
        // On a lane of its own, as its parts: the run's thread holds none.
        const lane_held<to_check> held{lanes};
        to_check& on = held.l->to;
        on.meter = nullptr;
        again.share.error.clear();
        try {
            compare_share(again, on, to.share_at);
        } catch (const short_of&) {
            throw;
        } catch (const failure& e) {
            on.against.abandon();
            on.out.abandon();
            again.share.error = e.what();
        }
    });
}

template <typename destination>
void cases_side_by_side(order& at, input& in, draws& d, destination& to, std::string_view newline,
                        unsigned cores)
{
    // Gone last, once every case's thread is: the older files it did not
    // remove yet go then.
    remover olds;
    std::vector<slot_record> slots(pending::slots);
    const shared_room beside;
    // One for each worker, and one for the run's own thread, at most.
    lane_pool<destination> lanes(to, beside, cores + 1);
    // The progress names the count of cases complete, and one: in what
    // order they end says nothing of how far the set is.
    std::atomic<std::int64_t> complete{0};
    progress::at_case(1);
    cutting cut;
    side_by_side::cases c;
    c.take = [&](std::size_t slot, std::uint64_t& weight) {
        slot_record& r = slots[slot];
        side_by_side::taken t = side_by_side::taken::none;
        try {
            t = take_part(to, cut, at, in, d, newline, r.taken, weight, cores, slot);
        } catch (const std::bad_alloc&) {
            // The case at hand: the one whose size was read, or one passed
            // over.
            throw out_of_memory<destination>(r.taken.job.i != 0 ? r.taken.job.i : at.i);
        }
        if (t != side_by_side::taken::none) {
            r.taken.light = side_by_side::light(weight);
            r.now.store(stage::taken_up);
            pending::take_up(slot, r.taken.job.i);
            beside.taken_up(slot);
        }
        return t;
    };
    // A case short of a descriptor or memory is tried again alone, with
    // fewer cases at once from then on, and a lane's memory let go: the
    // first time, since the workers and lanes beside it, even idle, hold
    // memory that one at a time would not, and each time another case ran
    // beside it. Alone, that is its failure.
    const auto again_for_lack = [&](slot_record& r) {
        ahead& a = r.taken;
        if (a.lacked && !r.accompanied.load())
            return;
        a.lacked = true;
        lanes.drop_one();
        throw side_by_side::again_alone{side_by_side::again_alone::lack::means};
    };
    c.work = [&](std::size_t slot, unsigned worker, const std::atomic<bool>& stop) {
        slot_record& r = slots[slot];
        ahead& a = r.taken;
        struct ended {
            const shared_room& r;
            std::atomic<stage>& now;
            std::size_t slot;
            bool counting;
            bool complete = false;
            ~ended()
            {
                // What a case that is not complete wrote is gone from the
                // disk, or will be: the progress counts what stays.
                if (!complete && counting)
                    progress::done.bytes.fetch_sub(r.written(slot), std::memory_order_relaxed);
                r.ended(slot, complete);
                now.store(stage::taken_up);
            }
        } end{beside, r.now, slot, to.counting};
        began(slots, slot);
        try {
            const lane_held<destination> held{lanes};
            metered meter(beside, slot, stop, to.counting);
            write_ahead(a, *held.l, meter, slot, worker != cores);
            end.complete = true;
            a.lacked = false;
            if (whole_case(a))
                progress::at_case(std::min(complete.fetch_add(1) + 2, at.last));
        } catch (const short_of&) {
            again_for_lack(r);
            throw;
        } catch (const std::bad_alloc&) {
            again_for_lack(r);
            throw out_of_memory<destination>(a.job.i);
        }
    };
    c.settle = [&](std::size_t slot) {
        ahead& a = slots[slot].taken;
        for_case<destination>(a.job.i, [&] { settle(to, a, slot, lanes); });
        // The files it replaced go off this thread; a case that replaced
        // none (a set written anew) wakes nothing.
        if constexpr (std::is_same_v<destination, to_files>)
            if (pending::replaced_waiting())
                olds.wake();
        beside.gone(slot);
        beside.settled();
    };
    c.undo = [&](std::size_t slot) {
        ahead& a = slots[slot].taken;
        for_case<destination>(a.job.i, [&] { undo(to, a, slot); });
        if (to.counting)
            progress::done.bytes.fetch_sub(beside.written(slot), std::memory_order_relaxed);
        if (whole_case(slots[slot].taken))
            complete.fetch_sub(1);
        beside.gone(slot);
    };
    c.left = [&](std::size_t slot) {
        ahead& a = slots[slot].taken;
        for_case<destination>(a.job.i, [&] { left(to, a, slot); });
    };
    side_by_side::run(c, cores, pending::slots, start_without_interrupts);
}

} // namespace

// A case holds two descriptors at most at once: its file, and, while it
// opens one that stands at its name, the descriptor that names it first.
// The run holds one more, through which those are opened.
constexpr unsigned descriptors_a_case = 2;
constexpr unsigned descriptors_of_the_run = 1;

unsigned cores_for_the_set(int fd, unsigned cores)
{
    if (cores == 1 || sys::regular(fd) != 1 || !pending::every_slot_ready())
        return 1;
    const unsigned wanted = cores > 0 ? cores : sys::usable_cores();
    // More at once than the slots is never asked for of the descriptors.
    const auto counted = static_cast<unsigned>(std::min<std::size_t>(wanted, pending::slots));
    const std::uint64_t free =
        sys::free_descriptors(descriptors_of_the_run + std::uint64_t{descriptors_a_case} * counted);
    const std::uint64_t room =
        free < descriptors_of_the_run ? 0 : (free - descriptors_of_the_run) / descriptors_a_case;
    if (room >= counted)
        return wanted;
    return room < 2 ? 1 : static_cast<unsigned>(room);
}

bool borrowable(const to_files& run) { return lane<to_files>::borrowable(run); }

bool side_by_side_pays(const to_files& run)
{
    return run.plan == nullptr ||
        2 * static_cast<double>(run.plan->replaced_bytes) < run.plan->expected;
}
bool borrowable(const to_check& run) { return lane<to_check>::borrowable(run); }

void side_by_side_cases(order& at, input& in, draws& d, to_files& to, std::string_view newline,
                        unsigned cores)
{
    cases_side_by_side(at, in, d, to, newline, cores);
}

void side_by_side_cases(order& at, input& in, draws& d, to_check& to, std::string_view newline,
                        unsigned cores)
{
    cases_side_by_side(at, in, d, to, newline, cores);
}

} // namespace casegen

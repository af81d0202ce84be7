// The generation run and the check: the family count, the three blocks, each case's files.

#include "run.hpp"

#include "compare.hpp"
#include "console.hpp"
#include "digits.hpp"
#include "draws.hpp"
#include "failure.hpp"
#include "families.hpp"
#include "pending.hpp"
#include "plan.hpp"
#include "progress.hpp"
#include "quote.hpp"
#include "random_text.hpp"
#include "reader.hpp"
#include "room.hpp"
#include "side_by_side.hpp"
#include "signals.hpp"
#include "sink.hpp"
#include "stale.hpp"
#include "system.hpp"
#include "temporary.hpp"
#include "writer.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <vector>

namespace casegen {

namespace {

using pending::part;

static_assert(shared_room::slots == pending::slots);

// One case as the run takes it up.
struct case_job {
    std::int64_t i;           // its number
    family kind;              // its family
    std::string_view newline; // what ends each line
};

// Whether each case written side by side runs, by slot, so that a case
// can tell whether another ran beside it.
class in_flight {
public:
    // The case's work begins, and ends: whether another case ran beside it
    // meanwhile, holding descriptors and memory that one at a time would
    // not have held.
    void began(std::size_t slot) const
    {
        company_[slot].store(false);
        running_[slot].store(true);
        // Each of two cases that begin at once sees the other, or is seen.
        bool company = false;
        for (std::size_t s = 0; s < pending::slots; ++s)
            if (s != slot && running_[s].load()) {
                company_[s].store(true);
                company = true;
            }
        if (company)
            company_[slot].store(true);
    }
    void stopped_running(std::size_t slot) const { running_[slot].store(false); }
    bool accompanied(std::size_t slot) const { return company_[slot].load(); }

private:
    mutable std::atomic<bool> running_[pending::slots]{};
    mutable std::atomic<bool> company_[pending::slots]{};
};

// In front of each file of a case written side by side: counts what it
// hands on, for the progress and the room, and stops the case once a case
// before it has failed, since it would be taken back.
class metered final : public sink {
public:
    metered(const shared_room& r, std::size_t slot, const std::atomic<bool>& stop, bool counting)
        : room_(r), slot_(slot), stop_(stop), counting_(counting)
    {
    }
    sink& through(sink& to)
    {
        to_ = &to;
        return *this;
    }
    void take(const char* p, std::size_t n) override
    {
        if (stop_.load(std::memory_order_relaxed))
            throw side_by_side::stopped{};
        try {
            to_->take(p, n);
        } catch (const no_room&) {
            // The random family's files may outgrow the least that its room
            // was held against: where the cases beside it took the rest, it
            // is tried again, alone.
            if (room_.crowded(slot_))
                throw side_by_side::again_alone{side_by_side::again_alone::lack::room};
            throw;
        }
        room_.wrote(slot_, n);
        if (counting_)
            progress::done.bytes.fetch_add(n, std::memory_order_relaxed);
    }
    bool wants_more() const override { return to_->wants_more(); }

private:
    const shared_room& room_;
    std::size_t slot_;
    const std::atomic<bool>& stop_;
    bool counting_;
    sink* to_ = nullptr;
};

// A file's verdict, kept to be told in the cases' order.
struct verdict {
    std::string file;
    comparison::result r;
};

// Where each file of a run goes: written (to_files), or, when checking,
// compared with what stands at its name (to_check). Each gives write_case
// the same few calls: a case's files as an object that is kept at its end,
// the start and end of each file, and the fit check.
struct destination_base {
    explicit destination_base(writer& w) : out(w) {}
    writer& out;
    // In front of either when the progress is shown.
    progress::counted counter{};
    bool counting = false;
    progress::display* shown = nullptr;
    const case_names* names = nullptr;
    std::int64_t last = 0; // the set's last case
    // The set as planned before its first byte, where it was.
    const set_plan* plan = nullptr;
    // A case written side by side with others: its slot, and what it has
    // written, in front of its files.
    std::size_t slot = 0;
    metered* meter = nullptr;

    void start(sink& to)
    {
        if (meter != nullptr)
            out.start(meter->through(to));
        else
            out.start(counting ? counter.through(to) : to);
    }
};

struct to_files : destination_base {
    to_files(writer& w, const room& r) : destination_base(w), space(r) {}
    static constexpr const char* verb = "written";
    static constexpr const char* failing = "cannot write case ";
    const room& space;
    // The file the sizes are read from, when it is a regular file: never
    // written, nor removed as a case's file from before.
    std::optional<sys::file_id> sizes{};
    // What a case that stopped left, to be told with its failure.
    pending::removal left{};
    pending::removal* told = &left;
    // Side by side, a case stays removable until the cases before it are
    // complete, and one whose turn has not come is written ahead; what the
    // others still have to write counts against the room.
    pending::mode how = pending::mode::alone;
    const shared_room* others = nullptr;
    // What the cases taken back left, told with the failure.
    std::string behind;

    pending::case_files begin_case(std::int64_t i) { return {i, *names, *told, slot, how}; }
    void begin(pending::case_files& files, part file)
    {
        try {
            start(files.open(file, sizes));
        } catch (const pending::not_ahead&) {
            // In its turn, alone, it is written at its names as one at a
            // time writes it.
            throw side_by_side::again_alone{};
        }
    }
    // The writes come first, with the interruptions free. The answer file
    // is closed as the case is kept.
    void end(pending::case_files& files, part file)
    {
        out.finish();
        if (file == part::input)
            files.close();
    }
    // A case that cannot fit its file system is refused before its first
    // byte.
    void hold(const case_job& c, std::int64_t m, const draws& d) const
    {
        const case_bytes need = bytes_of(c.kind, m, d, c.newline);
        if (others == nullptr) {
            space.hold(c.i, need);
            return;
        }
        others->promise(slot, both_files(need));
        const std::uint64_t beside = others->beside(slot);
        try {
            space.hold(c.i, need, beside);
        } catch (const failure&) {
            // The cases beside it may hold the room that one at a time
            // would have given it: it is tried again, alone.
            if (beside > 0 || others->crowded(slot))
                throw side_by_side::again_alone{side_by_side::again_alone::lack::room};
            throw;
        }
    }
};

struct to_check : destination_base {
    to_check(writer& w, comparison& c) : destination_base(w), against(c) {}
    static constexpr const char* verb = "checked";
    static constexpr const char* failing = "cannot check case ";
    comparison& against;
    std::uint64_t differing = 0;
    // The other line break is told once a check, on the first file it
    // applies to: a set that holds it holds it in every file.
    bool hinted = false;

    // Side by side, each file's verdict waits here to be told in order,
    // up to the case that failed.
    std::vector<verdict>* kept = nullptr;
    bool failed = false;

    // Nothing is made, so nothing is left to remove.
    struct names_only {
        void keep() {}
    };
    names_only begin_case(std::int64_t i)
    {
        pending::name(i, *names, slot);
        return {};
    }
    void begin(names_only /*files*/, part file)
    {
        against.open(pending::name_of(file, slot));
        start(against);
    }
    void end(names_only files, part file);
    // A line for the file unless it is as it would be written, counted.
    void report(const char* file, const comparison::result& r);
    void hold(const case_job& /*c*/, std::int64_t /*m*/, const draws& /*d*/) const {}
};

// One line on standard output for a file that is not as it would be
// written; nothing for one that is.
void tell(to_check& to, const char* file, const comparison::result& r)
{
    using verdict = comparison::verdict;
    std::string line(file);
    line += ": ";
    const auto at = [&](const char* how, const char* in) {
        return how + std::to_string(r.byte) + in + std::to_string(r.line);
    };
    switch (r.what) {
    case verdict::same:
        return;
    case verdict::missing:
        line += "missing";
        break;
    case verdict::not_regular:
        line += "not a regular file";
        break;
    case verdict::differs:
        line += at("differs from byte ", ", line ");
        if (to.hinted)
            break;
        to.hinted = r.seen != comparison::newline::as_expected;
        if (r.seen == comparison::newline::crlf)
            line += " (its line breaks are CR LF: try --newline=crlf)";
        else if (r.seen == comparison::newline::lf)
            line += " (its line breaks are LF: try --newline=lf)";
        break;
    case verdict::shorter:
        line += at("shorter: ends after byte ", ", in line ");
        break;
    case verdict::longer:
        line += at("longer: goes on after byte ", ", in line ");
        break;
    }
    line += '\n';
    std::unique_lock<std::mutex> quiet;
    if (to.shown != nullptr)
        quiet = to.shown->before_report();
    (void)std::fputs(line.c_str(), stdout);
    // Out before the progress line may be rewritten over it.
    if (quiet.owns_lock())
        (void)std::fflush(stdout);
}

void to_check::report(const char* file, const comparison::result& r)
{
    tell(*this, file, r);
    if (r.what != comparison::verdict::same)
        ++differing;
}

void to_check::end(names_only /*files*/, part file)
{
    out.finish();
    const comparison::result r = against.finish();
    if (kept != nullptr)
        kept->push_back({pending::name_of(file, slot), r});
    else
        report(pending::name_of(file, slot), r);
}

void line(writer& out, std::int64_t v, std::string_view newline)
{
    out.put(decimal(v).view());
    out.put(newline);
}

// `size()` gives the case's size, read only once its input file exists.
template <typename destination, typename sized>
void write_case(const case_job& c, const sized& size, draws& d, destination& to)
{
    // Kept once both files are whole; on any way out before that, the
    // files it made go.
    auto files = to.begin_case(c.i);
    // The file exists before its size is read, so an operator at a terminal
    // is asked for each size when its case comes up.
    to.begin(files, part::input);
    const std::int64_t m = size();
    to.hold(c, m, d);
    line(to.out, m, c.newline);
    write_values(c.kind, m, d, to.out);
    to.end(files, part::input);

    to.begin(files, part::answer);
    line(to.out, answer(c.kind, m), c.newline);
    to.end(files, part::answer);
    files.keep();
}

// Reads the size of a case that is not written and skips its draws, as if
// it had been written: nothing of it is opened or made.
void skip_case(std::int64_t i, family kind, input& in, draws& d)
{
    d.skip(draws_taken(kind, read_case_size(in, i)));
}

// Each case's input file is created before its size is read, and the next
// case begins once this one is complete: the order that an operator at a
// terminal, or a script that feeds a pipe, relies on.
template <typename destination>
void one_at_a_time(order& at, input& in, draws& d, destination& to, std::string_view newline)
{
    for (; at.more(); ++at.i) {
        if (!at.wanted()) {
            skip_case(at.i, at.kind(), in, d);
            continue;
        }
        progress::at_case(at.i);
        const case_job c{at.i, at.kind(), newline};
        write_case(
            c, [&] { return read_case_size(in, c.i); }, d, to);
    }
}

// A case taken up to be written side by side: its size read ahead, and the
// draws where it starts.
struct ahead {
    case_job job{};
    std::int64_t m = 0;
    draws d;
    // The size could not be read: the failure, thrown once the case's input
    // file stands, as one at a time would, or at once for a case only
    // skipped.
    std::optional<std::string> bad;
    bool opens = true;
    // Short of a descriptor or memory, and to be tried again alone.
    bool lacked = false;
    pending::removal left{};
    std::vector<verdict> told;
};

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
        to.others = &beside;
    }
    void begin(ahead& a)
    {
        to.told = &a.left;
        to.how = to.others->turn_come(to.slot) ? pending::mode::beside : pending::mode::ahead;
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
    void begin(ahead& a) { to.kept = &a.told; }
    static bool written_ahead() { return false; }
    bool ready() const { return to.out.ready() && to.against.ready(); }
    // The run's comparison asks for its buffer before any thread's stack
    // can take its room.
    static bool borrowable(const to_check& run) { return run.against.ready(); }
};

// The run's side of each outcome, in the cases' order.
void settle(to_files& /*to*/, ahead& a, std::size_t slot) { pending::settle(slot, a.left); }
void settle(to_check& to, ahead& a, std::size_t /*slot*/)
{
    for (const verdict& v : a.told)
        to.report(v.file.c_str(), v.r);
}
void undo(to_files& /*to*/, ahead& a, std::size_t slot) { a.left = pending::undo(slot); }
void undo(to_check& /*to*/, ahead& a, std::size_t /*slot*/) { a.told.clear(); }
std::string left_behind(const pending::removal& r, std::size_t slot);
void left(to_files& to, ahead& a, std::size_t slot) { to.behind += left_behind(a.left, slot); }
void left(to_check& to, ahead& a, std::size_t slot)
{
    // The failed case's verdicts, told before its failure as one at a time
    // tells them; the cases after it are not told.
    if (!to.failed)
        settle(to, a, slot);
    to.failed = true;
}

// A case holds two descriptors at most at once: its file, and, while it
// opens one that stands at its name, the descriptor that names it first.
// The run holds one more, through which those are opened.
constexpr unsigned descriptors_a_case = 2;
constexpr unsigned descriptors_of_the_run = 1;

// Where the sizes come from a regular file, they can be read ahead without
// a wait, and the cases written side by side, one a core, as many as the
// limit on open files has room for: where there is no room for two, one
// at a time.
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
                a.bad = e.what();
                a.opens = false;
                return side_by_side::taken::last;
            }
            continue;
        }
        a.job = {at.i++, kind, newline};
        a.d = d;
        try {
            a.m = read_case_size(in, a.job.i);
        } catch (const failure& e) {
            a.bad = e.what();
            return side_by_side::taken::last;
        }
        d.skip(draws_taken(kind, a.m));
        weight = both_files(bytes_of(kind, a.m, a.d, newline));
        return at.more() ? side_by_side::taken::one : side_by_side::taken::last;
    }
    return side_by_side::taken::none;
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

// Writes (or checks) a case taken up, on a lane's writer.
template <typename destination>
void write_ahead(ahead& a, lane<destination>& l, metered& meter, std::size_t slot)
{
    if (!a.opens)
        throw failure(*a.bad);
    l.to.slot = slot;
    l.to.meter = &meter;
    l.begin(a);
    const auto size = [&] {
        if (a.bad)
            throw failure(*a.bad);
        return a.m;
    };
    // A case may be written again: its draws start where they did.
    draws d = a.d;
    try {
        write_case(a.job, size, d, l.to);
    } catch (const short_of&) {
        // Told apart from the failures above: it may be tried again alone.
        throw;
    } catch (const failure&) {
        // One at a time would have failed at its names, replacing what
        // stood there: that is left to its turn, where it fails the same.
        if (l.written_ahead())
            throw side_by_side::again_alone{};
        throw;
    }
}

template <typename destination>
void side_by_side_cases(order& at, input& in, draws& d, destination& to, std::string_view newline,
                        unsigned cores)
{
    std::vector<ahead> taken_up(pending::slots);
    const shared_room beside;
    const in_flight flight;
    // One for each worker, and one for the run's own thread, at most.
    lane_pool<destination> lanes(to, beside, cores + 1);
    // The progress names the count of cases complete, and one: in what
    // order they end says nothing of how far the set is.
    std::atomic<std::int64_t> complete{0};
    progress::at_case(1);
    side_by_side::cases c;
    c.take = [&](std::size_t slot, std::uint64_t& weight) {
        const side_by_side::taken t = take_next(at, in, d, newline, taken_up[slot], weight);
        if (t != side_by_side::taken::none) {
            pending::take_up(slot, taken_up[slot].job.i);
            beside.taken_up(slot);
        }
        return t;
    };
    // A case short of a descriptor or memory is tried again alone, with
    // fewer cases at once from then on, and a lane's memory let go: the
    // first time, since the workers and lanes beside it, even idle, hold
    // memory that one at a time would not, and each time another case ran
    // beside it. Alone, that is its failure.
    const auto again_for_lack = [&](ahead& a, std::size_t slot) {
        if (a.lacked && !flight.accompanied(slot))
            return;
        a.lacked = true;
        lanes.drop_one();
        throw side_by_side::again_alone{side_by_side::again_alone::lack::means};
    };
    c.work = [&](std::size_t slot, unsigned /*worker*/, const std::atomic<bool>& stop) {
        ahead& a = taken_up[slot];
        struct ended {
            const shared_room& r;
            const in_flight& f;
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
                f.stopped_running(slot);
            }
        } end{beside, flight, slot, to.counting};
        flight.began(slot);
        try {
            const lane_held<destination> held{lanes};
            metered meter(beside, slot, stop, to.counting);
            write_ahead(a, *held.l, meter, slot);
            end.complete = true;
            a.lacked = false;
            progress::at_case(std::min(complete.fetch_add(1) + 2, at.last));
        } catch (const short_of&) {
            again_for_lack(a, slot);
            throw;
        } catch (const std::bad_alloc&) {
            again_for_lack(a, slot);
            throw failure(destination::failing + std::string(decimal(a.job.i).view()) +
                          ": out of memory");
        }
    };
    c.settle = [&](std::size_t slot) {
        settle(to, taken_up[slot], slot);
        beside.gone(slot);
        beside.settled();
    };
    c.undo = [&](std::size_t slot) {
        undo(to, taken_up[slot], slot);
        if (to.counting)
            progress::done.bytes.fetch_sub(beside.written(slot), std::memory_order_relaxed);
        complete.fetch_sub(1);
        beside.gone(slot);
    };
    c.left = [&](std::size_t slot) { left(to, taken_up[slot], slot); };
    side_by_side::run(c, cores, pending::slots, start_without_interrupts);
}

// Tells what stands after the last size, where it can be seen without a
// wait: in a regular file, or among the bytes already read. A pipe or a
// terminal is not read again, so one that stays open does not hold the run.
void tell_trailing_input(int fd, input& in, std::int64_t last)
{
    if (!in.numbers.token_at_hand(sys::regular(fd) == 1))
        return;
    std::string token = quoted(in.numbers.text());
    if (in.numbers.cut())
        token += "...";
    const std::string line = "casegen: warning: " + in.at() + token +
        " is beyond the last size (case " + std::string(decimal(last).view()) + ")\n";
    console::tell(line);
}

// An operator at a terminal who did not mean to type the sizes would
// otherwise see a run that waits without a word.
void tell_terminal_input(int fd)
{
    if (!sys::terminal(fd))
        return;
    const std::string line =
        std::string("casegen: reading the family count and the case sizes from the terminal; "
                    "end them with ") +
        sys::end_of_input_keys + "\n";
    console::tell(line);
}

// The bytes a planned set writes, for the progress: its estimate where the
// random cases' bytes can only be estimated.
std::optional<progress::whole> total_of(const set_plan* p)
{
    if (p == nullptr)
        return std::nullopt;
    if (!p->least)
        return progress::whole{p->bytes.exact, false};
    return progress::whole{static_cast<std::uint64_t>(p->expected), true};
}

template <typename destination>
void generate(int fd, std::string_view newline, const run_options& how, destination& to)
{
    // A path that cannot be taken is told before anything is read or touched.
    (void)random_text::chosen();
    input in{reader(fd), named(how.input_name)};
    progress::done.bytes = 0;
    progress::at_case(0);
    tell_terminal_input(fd);
    const std::int64_t n = read_family_count(in);
    check_chosen_cases(how.cases, n);
    to.names = &how.names;
    to.last = n > 0 ? 3 * n : 0;
    if (n <= 0)
        return;
    const std::int64_t last = how.cases.empty() ? 3 * n : how.cases.back().last;

    order at{n, last, how.cases, how.cases.begin()};
    try {
        std::optional<progress::display> shown;
        to.counting = how.progress;
        if (how.progress) {
            shown.emplace(destination::verb, 3 * n, start_without_interrupts, total_of(to.plan));
            to.shown = &*shown;
        }
        draws d(how.seed);
        if (const unsigned cores = cores_for_the_set(fd, how.cores);
            cores > 1 && lane<destination>::borrowable(to))
            side_by_side_cases(at, in, d, to, newline, cores);
        else
            one_at_a_time(at, in, d, to, newline);
        if (shown)
            shown->finish();
        to.shown = nullptr;
    } catch (const std::bad_alloc&) {
        // A failure like any other; if even its message finds no memory,
        // main still reports it.
        throw failure(destination::failing + std::string(decimal(at.i).view()) + ": out of memory");
    }
    // The file was read twice, planned and then written: a set written from
    // other sizes than those planned is not what the file says now.
    if (to.plan != nullptr && in.digest != to.plan->digest)
        throw failure(in.name + " changed while casegen read it: the set written is not the one " +
                      "it held when the set was planned");
    // The sizes after the last chosen case are not read, and not looked at.
    if (last == 3 * n)
        tell_trailing_input(fd, in, last);
}

// The text, one line each, of the files of a stopped case that stay, to be
// told after the failure.
std::string left_behind(const pending::removal& r, std::size_t slot)
{
    std::string left;
    for (part file : {part::input, part::answer}) {
        const std::string name(pending::name_of(file, slot));
        const std::size_t k = file == part::input ? 0 : 1;
        switch (r.what[k]) {
        case pending::fate::gone:
            break;
        case pending::fate::found_gone:
            left += "\ncasegen: removed " + name +
                " too, which stood from before: its input file was replaced";
            break;
        case pending::fate::taken:
            left += "\ncasegen: left " + name + ": another file has taken its name";
            break;
        case pending::fate::linked:
            left += "\ncasegen: left " + name + ": a symbolic link, to a file left incomplete";
            break;
        case pending::fate::stays:
            left += "\ncasegen: cannot remove " + name + ": " + sys::reason(r.error[k]);
            break;
        }
    }
    return left;
}

// The files of cases beyond the set, told in one line. A run never removes
// them: they may be another set, kept on purpose. Not being able to look is
// told too, so that they never pass unseen.
void tell_stale_cases(const case_names& names, std::int64_t last)
{
    std::string told;
    try {
        const std::vector<stale_file> stale = stale_files(names, last);
        if (stale.empty())
            return;
        const std::string cases = case_ranges(stale);
        told = "casegen: files of case" +
            std::string(cases.find_first_of("-,") == std::string::npos ? " " : "s ") + cases +
            " stand beside this set, which ends at case " + std::string(decimal(last).view()) +
            "\n";
    } catch (const failure& e) {
        told = std::string("casegen: ") + e.what() + "\n";
    }
    console::tell(told);
}

plan_input plan_of(const run_options& how, std::string_view newline,
                   const std::optional<sys::file_id>& sizes)
{
    return {how.input_name, how.names, how.cases, how.seed, newline, sizes};
}

// The cases a plan writes: "1-30", or those chosen, "4-6,9".
std::string cases_text(const set_plan& p, const std::vector<case_range>& cases)
{
    const auto range = [](std::int64_t first, std::int64_t last) {
        std::string r(decimal(first).view());
        if (last != first) {
            r += '-';
            r += decimal(last).view();
        }
        return r;
    };
    if (cases.empty())
        return range(1, 3 * p.n);
    std::string text;
    for (const case_range& r : cases) {
        if (!text.empty())
            text += ',';
        text += range(r.first, r.last);
    }
    return text;
}

// The plan, a line each on standard output, for a reader and a script alike:
// the cases, their bytes, what they replace, and the room.
void tell_plan(const set_plan& p, const room& space, const std::vector<case_range>& cases)
{
    using progress::amount;
    if (p.cases == 0) {
        (void)std::fputs("cases: none\n", stdout);
        return;
    }
    std::string t = "cases: " + cases_text(p, cases) + " of " +
        std::string(decimal(3 * p.n).view()) + " (" + std::to_string(2 * p.cases) + " files)\n";
    t += "bytes: ";
    t += p.least
        ? "about " + amount(p.expected, "") + " (at least " + amount(p.bytes.about, "") + ")"
        : amount(p.bytes.about, "");
    t += "\nreplaces: ";
    t += p.replaced_files == 0 ? std::string("no file")
                               : std::to_string(p.replaced_files) + " files, " +
            amount(static_cast<double>(p.replaced_bytes), "");
    t += "\nfree: ";
    if (const std::optional<std::uint64_t> free = space.free()) {
        const double room_left = static_cast<double>(*free) + static_cast<double>(p.replaced_bytes);
        t += amount(static_cast<double>(*free), "") + " in " + quoted(space.directory()) +
            (p.expected <= room_left ? ": fits" : ": may not fit: the random cases may take more");
    } else {
        t += "not known for " + quoted(space.directory());
    }
    t += '\n';
    (void)std::fputs(t.c_str(), stdout);
}

// The temporary files of cases written ahead that a run ended by SIGKILL,
// or a crash, left in the names' directories: removed before any case is
// written, each only as the file found, and told in one line.
void remove_leftovers(const case_names& names, const std::optional<sys::file_id>& sizes)
{
    std::string removed;
    std::string stays;
    for (const leftover_file& f : leftover_files(names, sizes)) {
        const int r = sys::remove_own(f.name.c_str(), f.id, 0);
        if (r == 1) {
            if (!removed.empty())
                removed += ", ";
            removed += f.name;
        } else if (r < 0)
            stays += "casegen: cannot remove " + f.name + ": " + sys::reason(errno) + "\n";
    }
    if (!removed.empty())
        removed = "casegen: removed the temporary files of an interrupted run: " + removed + "\n";
    if (!removed.empty() || !stays.empty())
        console::tell(removed + stays);
}

// The names' directories, held for this run while it lasts: two runs into
// one directory at once would each take the other's temporary files for a
// killed run's, and leave a set that is neither's.
class held_directories {
public:
    explicit held_directories(const case_names& names)
    {
        const std::string in = names.input.directory();
        const std::string out = names.answer.directory();
        hold(in);
        const sys::result<sys::file_id> a = sys::directory_id(in.c_str());
        const sys::result<sys::file_id> b = sys::directory_id(out.c_str());
        // One directory is held once: a second hold would wait for the first.
        if (!a || !b || a.value != b.value)
            hold(out);
    }
    held_directories(const held_directories&) = delete;
    held_directories& operator=(const held_directories&) = delete;
    ~held_directories()
    {
        for (int h : handles_)
            sys::let_go_of_directory(h);
    }

private:
    void hold(const std::string& dir)
    {
        const sys::result<int> h = sys::hold_directory(dir.c_str());
        if (h.error) {
            for (std::size_t k = 0; k < count_; ++k)
                sys::let_go_of_directory(handles_[k]);
            count_ = 0;
            handles_[0] = -1;
            throw failure("another casegen run writes in " + quoted_name(dir) +
                          ": one set at a time in a directory");
        }
        handles_[count_++] = h.value;
    }

    int handles_[2] = {-1, -1};
    std::size_t count_ = 0;
};

} // namespace

ending dry_run(int input, std::string_view newline, const run_options& how)
{
    (void)random_text::chosen();
    const room space(how.names.input.directory());
    std::optional<sys::file_id> sizes;
    if (sys::file_id id; sys::id_of(input, id))
        sizes = id;
    tell_plan(plan_set(input, plan_of(how, newline, sizes), space, false), space, how.cases);
    return ending::done;
}

ending run(int input, std::string_view newline, const run_options& how)
{
    // The writer's buffer is the first memory the run asks for: once it is
    // there, so is the memory that the C++ runtime set aside before the
    // start to throw exceptions in, where a throw goes when there is no
    // other. So every later failure can be thrown, a lack of memory among
    // them: the comparison's buffer is asked for later.
    writer out;
    if (!out.ready())
        return ending::no_memory;
    on_interruption(pending::remove);
    const room space(how.names.input.directory());
    to_files to(out, space);
    if (sys::file_id id; sys::id_of(input, id))
        to.sizes = id;
    // For this run alone: once it ends, its id may be another file's.
    struct kept_while_running {
        explicit kept_while_running(const std::optional<sys::file_id>& id)
        {
            sys::keep_from_writing(id);
        }
        kept_while_running(const kept_while_running&) = delete;
        kept_while_running& operator=(const kept_while_running&) = delete;
        ~kept_while_running() { sys::keep_from_writing(std::nullopt); }
    } const kept(to.sizes);
    const held_directories held(how.names);
    try {
        // From a file, the whole set is known before its first byte: a bad
        // size, a name that cannot be written or a set that cannot fit is
        // refused with nothing touched. From a terminal or a pipe, each case
        // is written as its size comes.
        std::optional<set_plan> plan;
        if (sys::regular(input) == 1) {
            (void)random_text::chosen();
            plan = plan_set(input, plan_of(how, newline, to.sizes), space, true);
            to.plan = &*plan;
        }
        remove_leftovers(how.names, to.sizes);
        generate(input, newline, how, to);
        to.plan = nullptr;
    } catch (const failure& e) {
        // The case in progress has removed its files on the way here. One
        // that cannot be removed (another user's in a sticky directory,
        // say) would stay truncated: it is told, after what stopped the
        // run, in the one report of the failure.
        const std::string left = to.behind + left_behind(to.left, 0);
        if (left.empty())
            throw;
        throw failure(e.what() + left);
    }
    // Chosen cases are written alone: no other file is looked at.
    if (how.cases.empty())
        tell_stale_cases(how.names, to.last);
    return ending::done;
}

check_ending check(int input, std::string_view newline, const run_options& how)
{
    writer out;
    if (!out.ready())
        return {ending::no_memory};
    comparison against;
    to_check to(out, against);
    generate(input, newline, how, to);
    // Chosen cases are checked alone: no other file is looked at.
    if (how.cases.empty())
        for (const stale_file& f : stale_files(how.names, to.last)) {
            (void)std::fputs((f.name + ": not in the set\n").c_str(), stdout);
            ++to.differing;
        }
    std::optional<sys::file_id> sizes;
    if (sys::file_id id; sys::id_of(input, id))
        sizes = id;
    for (const leftover_file& f : leftover_files(how.names, sizes)) {
        (void)std::fputs((f.name + ": a temporary file of an interrupted run\n").c_str(), stdout);
        ++to.differing;
    }
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0)
        throw system_failure("cannot write the report");
    return {ending::done, to.differing};
}

} // namespace casegen

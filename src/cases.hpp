// A case's files as the run writes them, or checks them: where each goes,
// and the case written to it, one at a time or beside others.

#pragma once

#include "compare.hpp"
#include "draws.hpp"
#include "failure.hpp"
#include "families.hpp"
#include "names.hpp"
#include "pending.hpp"
#include "progress.hpp"
#include "room.hpp"
#include "side_by_side.hpp"
#include "sink.hpp"
#include "sizes.hpp"
#include "system.hpp"
#include "writer.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace casegen {

struct set_plan;

// One case as the run takes it up.
struct case_job {
    std::int64_t i;           // its number
    family kind;              // its family
    std::string_view newline; // what ends each line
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
    std::size_t block() const override { return to_->block(); }

private:
    const shared_room& room_;
    std::size_t slot_;
    const std::atomic<bool>& stop_;
    bool counting_;
    sink* to_ = nullptr;
};

// What a file's verdict says of the seed the set was written with.
enum class seed_sign {
    none,         // nothing: as written, or a single-peak file whose peak moved
    another_seed, // a random file that differs among its first values
    against,      // a difference another seed would not make, or a random file as written
};

// A file's verdict, kept to be told in the cases' order.
struct verdict {
    std::string file;
    comparison::result r;
    std::int64_t i = 0; // its case
    seed_sign seed = seed_sign::none;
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
    // What stands past the last size is told by one reading of the input:
    // a repair's check, not the run after it.
    bool tells_trailing = true;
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
    // A repair tells each case on standard output once it stays.
    bool telling = false;
    void stays(std::int64_t i) const;

    pending::case_files begin_case(std::int64_t i) { return {i, *names, *told, slot, how}; }
    void begin(pending::case_files& files, pending::part file)
    {
        try {
            // Without a plan, the input file's size comes from a terminal
            // or a pipe, and the file stands empty while it is awaited.
            start(files.open(file, sizes, plan == nullptr && file == pending::part::input));
        } catch (const pending::not_ahead&) {
            // A light case is left to the run's own thread, which writes
            // such cases in their turn; any other is written in its turn,
            // alone, at its names as one at a time writes it.
            if (how == pending::mode::ahead_new)
                throw side_by_side::not_yet{};
            throw side_by_side::again_alone{};
        }
    }
    // The writes come first, with the interruptions free. The answer file
    // is closed as the case is kept.
    void end(pending::case_files& files, pending::part file)
    {
        out.finish();
        if (file == pending::part::input)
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
    // The files whose verdicts tell of another seed, and those against it.
    std::uint64_t seed_for = 0;
    std::uint64_t seed_against = 0;
    // A repair's check tells nothing: the cases whose files are not as
    // written are gathered here, in order, each once.
    std::vector<std::int64_t>* mend = nullptr;
    // The case's family and size, and its input file's first line's bytes.
    family kind = family::constant;
    std::int64_t size = 0;
    std::uint64_t head = 0;

    // Side by side, each file's verdict waits here to be told in order,
    // up to the case that failed.
    std::vector<verdict>* kept = nullptr;
    bool failed = false;
    // Side by side, a large case's input file is checked in parts: where the
    // next part starts in it, and the file's verdict once a part gives it.
    std::uint64_t share_at = 0;
    std::optional<comparison::result> share_told;

    // Nothing is made, so nothing is left to remove.
    struct names_only {
        std::int64_t i;
        void keep() {}
    };
    names_only begin_case(std::int64_t i)
    {
        pending::name(i, *names, slot);
        return {i};
    }
    void begin(names_only /*files*/, pending::part file)
    {
        against.open(pending::name_of(file, slot));
        start(against);
    }
    void end(names_only files, pending::part file);
    // A line for the file unless it is as it would be written, counted.
    void report(const verdict& v);
    // Nothing is held; what the seed hint reads of the case is kept.
    void hold(const case_job& c, std::int64_t m, const draws& /*d*/);
    void stays(std::int64_t /*i*/) const {}
};

// What the verdict on a file of the case that the check holds says of the
// seed it was written with.
seed_sign seed_of(const to_check& to, pending::part file, const comparison::result& r);

// Whether a check's files tell of another seed: every random file differs
// among its first values, and nothing else differs but single-peak files'
// peaks.
bool another_seed(const to_check& to);

void line(writer& out, std::int64_t v, std::string_view newline);

// `size()` gives the case's size, read only once its input file exists.
template <typename destination, typename sized>
void write_case(const case_job& c, const sized& size, draws& d, destination& to)
{
    // Kept once both files are whole; on any way out before that, the
    // files it made go.
    auto files = to.begin_case(c.i);
    // The file exists before its size is read, so an operator at a terminal
    // is asked for each size when its case comes up.
    to.begin(files, pending::part::input);
    const std::int64_t m = size();
    to.hold(c, m, d);
    line(to.out, m, c.newline);
    write_values(c.kind, m, d, to.out);
    to.end(files, pending::part::input);

    to.begin(files, pending::part::answer);
    line(to.out, answer(c.kind, m), c.newline);
    to.end(files, pending::part::answer);
    files.keep();
}

// Reads the size of a case that is not written and skips its draws, as if
// it had been written: nothing of it is opened or made.
void skip_case(std::int64_t i, family kind, input& in, draws& d);

// The text, one line each, of the files of a stopped case that stay, to be
// told after the failure.
std::string left_behind(const pending::removal& r, std::size_t slot);

} // namespace casegen

// The generation run and the check: the input read, planned first where it is
// a file, and its cases written (or checked) one at a time or side by side.

#include "run.hpp"

#include "cases.hpp"
#include "console.hpp"
#include "digits.hpp"
#include "directories.hpp"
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
#include "set_side_by_side.hpp"
#include "signals.hpp"
#include "stale.hpp"
#include "system.hpp"
#include "temporary.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <new>
#include <optional>
#include <string>
#include <vector>

namespace casegen {

namespace {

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
        to.stays(c.i);
    }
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

// `before_cases` is called once the set is known to have a case, before
// its first file.
template <typename destination>
void generate(int fd, std::string_view newline, const run_options& how, destination& to,
              const std::function<void()>& before_cases = {})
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
    to.last = n > 0 ? families * n : 0;
    if (n <= 0)
        return;
    if (before_cases)
        before_cases();
    const std::int64_t last = last_case(n, how.cases);

    order at{n, last, how.cases, how.cases.begin()};
    try {
        std::optional<progress::display> shown;
        to.counting = how.progress;
        if (how.progress) {
            shown.emplace(destination::verb, families * n, start_without_interrupts,
                          total_of(to.plan));
            to.shown = &*shown;
        }
        draws d(how.seed);
        if (const unsigned cores = cores_for_the_set(fd, how.cores);
            cores > 1 && borrowable(to) && side_by_side_pays(to))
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
    if (last == families * n && to.tells_trailing)
        tell_trailing_input(fd, in, last);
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
        // The set is written all the same: the status stays 0.
        told = std::string("casegen: warning: ") + e.what() + "\n";
    }
    console::tell(told);
}

// The files of cases beyond the set, removed where --prune asks: each only
// as the regular file found at its name, never the sizes file, and told in
// one line, as the files that stand beside a set are told.
void prune_stale_cases(const case_names& names, std::int64_t last,
                       const std::optional<sys::file_id>& sizes)
{
    std::vector<stale_file> removed;
    std::string stays;
    for (const stale_file& f : stale_files(names, last)) {
        sys::file_id id;
        int r = sys::regular_here(f.name.c_str(), id);
        if (r == 1 && id == sizes) {
            stays += "casegen: left " + f.name + ": the sizes are read from it\n";
            continue;
        }
        if (r == 1 && (r = sys::remove_own(f.name.c_str(), id, 0)) == 0)
            continue; // gone since it was found
        const int error = errno;
        if (r == 1)
            removed.push_back(f);
        else if (r < 0)
            stays += "casegen: cannot remove " + f.name + ": " + sys::reason(error) + "\n";
        else
            stays += "casegen: left " + f.name + ": " + sys::not_regular_words() + " of its own\n";
    }
    std::string told;
    if (!removed.empty()) {
        const std::string cases = case_ranges(removed);
        told = "casegen: removed the files of case" +
            std::string(cases.find_first_of("-,") == std::string::npos ? " " : "s ") + cases +
            ", beyond this set, which ends at case " + std::string(decimal(last).view()) + "\n";
    }
    if (!told.empty() || !stays.empty())
        console::tell(told + stays);
}

// The sizes file, where the input is a regular file: never written, nor
// taken for a case's file.
std::optional<sys::file_id> sizes_file(int fd)
{
    if (sys::file_id id; sys::id_of(fd, id))
        return id;
    return std::nullopt;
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
        return range(1, families * p.n);
    std::string text;
    for (const case_range& r : cases) {
        if (!text.empty())
            text += ',';
        text += range(r.first, std::min(r.last, families * p.n));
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
        std::string(decimal(families * p.n).view()) + " (" + std::to_string(2 * p.cases) +
        " files)\n";
    t += "bytes: ";
    // The estimate where it tells more than the least.
    const std::string least = amount(p.bytes.about, "");
    const std::string about = amount(p.expected, "");
    t += p.least && about != least ? "about " + about + " (at least " + least + ")" : least;
    t += "\nreplaces: ";
    t += p.replaced_files == 0 ? std::string("no file")
                               : std::to_string(p.replaced_files) + " files, " +
            amount(static_cast<double>(p.replaced_bytes), "");
    if (!p.directories.empty()) {
        t += "\nmakes: ";
        for (const std::string& d : p.directories) {
            if (&d != &p.directories.front())
                t += ", ";
            t += named(d);
        }
    }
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
// killed run's, and leave a set that is neither's; a check beside a run
// would compare files half written. Checks may share them.
class held_directories {
public:
    held_directories(const case_names& names, bool writing)
        : directories_{names.input.directory(), names.answer.directory()},
          // One directory is held once: a second hold would wait for the
          // first.
          count_(one_directory(names) ? 1 : 2), writing_(writing)
    {
        hold();
    }
    held_directories(const held_directories&) = delete;
    held_directories& operator=(const held_directories&) = delete;
    ~held_directories() { let_go(); }

    // Each that is not held yet: again once those that did not stand are
    // made.
    void hold()
    {
        for (std::size_t k = 0; k < count_; ++k) {
            if (handles_[k] != -1)
                continue;
            const sys::directory_hold h = sys::hold_directory(directories_[k].c_str(), writing_);
            if (h.in_the_way != sys::holder::nobody) {
                let_go();
                throw failure(std::string("another casegen is ") +
                              (h.in_the_way == sys::holder::writer ? "writing in " : "checking ") +
                              quoted_name(directories_[k]));
            }
            handles_[k] = h.handle;
        }
    }

private:
    void let_go()
    {
        for (std::intptr_t& h : handles_) {
            sys::let_go_of_directory(h);
            h = -1;
        }
    }

    std::string directories_[2];
    std::size_t count_;
    bool writing_;
    std::intptr_t handles_[2] = {-1, -1};
};

} // namespace

ending dry_run(int input, std::string_view newline, const run_options& how)
{
    (void)random_text::chosen();
    const room space(place_of(how.names.input.directory()).standing);
    const set_plan p = plan_set(input, plan_of(how, newline, sizes_file(input)), space, false);
    tell_plan(p, space, how.cases);
    // As a run tells them, so that a set is never shipped with another's
    // cases unseen; chosen cases look at no other file, unless --prune asks.
    if (how.cases.empty() || how.prune) {
        const std::vector<stale_file> stale = stale_files(how.names, p.n > 0 ? families * p.n : 0);
        if (!stale.empty())
            (void)std::fputs(("beside: files of cases " + case_ranges(stale) +
                              ", which this set does not write, and a run " +
                              (how.prune ? "removes them" : "leaves") + "\n")
                                 .c_str(),
                             stdout);
    }
    return ending::done;
}

namespace {

// The cases of a repair: those whose files a check of the set finds not as
// a run would write them, as ranges, the sizes file put back where it
// stood. Nothing is told of them: the run that writes them tells each.
std::vector<case_range> cases_to_mend(int input, std::string_view newline, const run_options& how,
                                      writer& out, std::int64_t& last)
{
    const std::string name = named(how.input_name);
    const sys::result<std::uint64_t> start = sys::read_position(input);
    if (!start)
        throw system_failure("cannot read ", name, start.error());
    comparison against;
    to_check to(out, against);
    std::vector<std::int64_t> wrong;
    to.mend = &wrong;
    generate(input, newline, how, to);
    if (const std::error_code error = sys::seek_to(input, start.value()))
        throw system_failure("cannot read ", name, error);
    last = to.last;
    std::vector<case_range> cases;
    for (const std::int64_t i : wrong)
        if (!cases.empty() && cases.back().last + 1 == i)
            cases.back().last = i;
        else
            cases.push_back({i, i});
    return cases;
}

// The run, or a repair: the set's cases checked first, and only those whose
// files are not as written written again.
ending write_set(int input, std::string_view newline, const run_options& how, bool repairing)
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
    pending::begin_set();
    // A directory yet to be made is on the file system of the one it is
    // made in.
    const room space(place_of(how.names.input.directory()).standing);
    to_files to(out, space);
    to.sizes = sizes_file(input);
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
    held_directories held(how.names, true);
    run_options chosen = how;
    bool writes = true;
    try {
        if (repairing) {
            chosen.cases = cases_to_mend(input, newline, how, out, to.last);
            writes = !chosen.cases.empty();
            to.telling = true;
            to.tells_trailing = false;
        }
        // From a file, the whole set is known before its first byte: a bad
        // size, a name that cannot be written or a set that cannot fit is
        // refused with nothing touched. From a terminal or a pipe, each case
        // is written as its size comes.
        std::optional<set_plan> plan;
        if (writes && sys::regular(input) == 1) {
            (void)random_text::chosen();
            plan = plan_set(input, plan_of(chosen, newline, to.sizes), space, true);
            to.plan = &*plan;
        }
        remove_leftovers(how.names, to.sizes);
        // The names' directories that do not stand are made once the set
        // has a case, as mkdir -p makes them, and held like the others;
        // from a terminal or a pipe, which have no plan, two that are one
        // are refused here first.
        if (writes)
            generate(input, newline, chosen, to, [&] {
                refuse_one_directory(how.names);
                make_directories(directories_to_make(how.names));
                held.hold();
            });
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
    // Chosen cases are written alone: no other file is looked at, unless
    // --prune asks.
    if (how.prune)
        prune_stale_cases(how.names, to.last, to.sizes);
    else if (how.cases.empty())
        tell_stale_cases(how.names, to.last);
    return ending::done;
}

} // namespace

ending run(int input, std::string_view newline, const run_options& how)
{
    return write_set(input, newline, how, false);
}

ending repair(int input, std::string_view newline, const run_options& how)
{
    // The sizes are read twice, once to check and once to write.
    if (sys::regular(input) != 1)
        throw failure("--repair reads the sizes twice: it takes a sizes file, not " +
                      (how.input_name == "-"
                           ? std::string("standard input from a pipe or a terminal")
                           : named(how.input_name)));
    return write_set(input, newline, how, true);
}

check_ending check(int input, std::string_view newline, const run_options& how)
{
    writer out;
    if (!out.ready())
        return {ending::no_memory};
    const held_directories held(how.names, false);
    comparison against;
    to_check to(out, against);
    generate(input, newline, how, to);
    // Chosen cases are checked alone: no other file is looked at.
    if (how.cases.empty())
        for (const stale_file& f : stale_files(how.names, to.last)) {
            (void)std::fputs((f.name + ": not in the set\n").c_str(), stdout);
            ++to.differing;
        }
    for (const leftover_file& f : leftover_files(how.names, sizes_file(input))) {
        (void)std::fputs((f.name + ": a temporary file of an interrupted run\n").c_str(), stdout);
        ++to.differing;
    }
    // Once, after the report: every random file differs where another seed
    // would make it differ, and nothing else does.
    if (another_seed(to))
        (void)std::fputs("(the random and single-peak cases differ among their values, the "
                         "constant ones match: the set may have been written with another "
                         "--seed)\n",
                         stdout);
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0)
        throw system_failure("cannot write the report");
    return {ending::done, to.differing};
}

} // namespace casegen

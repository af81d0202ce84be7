// The generation run and the check: the family count, the three blocks, each case's files.

#include "run.hpp"

#include "compare.hpp"
#include "console.hpp"
#include "digits.hpp"
#include "draws.hpp"
#include "failure.hpp"
#include "families.hpp"
#include "pending.hpp"
#include "progress.hpp"
#include "quote.hpp"
#include "random_text.hpp"
#include "reader.hpp"
#include "room.hpp"
#include "signals.hpp"
#include "sink.hpp"
#include "stale.hpp"
#include "system.hpp"
#include "writer.hpp"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <vector>

namespace casegen {

namespace {

// The input and its name, for messages that point at a line of it.
struct input {
    reader numbers;
    std::string name;

    // "sizes.txt:3: ", as the GNU tools point at a line.
    std::string at() const
    {
        return name + ":" + std::string(decimal(static_cast<std::int64_t>(numbers.line())).view()) +
            ": ";
    }
};

std::int64_t read_family_count(input& in)
{
    const reader::result r = in.numbers.next();
    if (r.what != reader::status::number)
        throw failure(in.at() + "cannot read the family count: " + describe(in.numbers, r));
    // Case numbers run to 3n; past that they would leave the 64-bit range.
    if (r.value > std::numeric_limits<std::int64_t>::max() / 3)
        throw failure(in.at() + "family count " + std::string(decimal(r.value).view()) +
                      " is too large: its 3n case numbers do not fit in 64 bits");
    return r.value;
}

std::int64_t read_case_size(input& in, std::int64_t i)
{
    const reader::result r = in.numbers.next();
    if (r.what != reader::status::number)
        throw failure(in.at() + "cannot read the size of case " + std::string(decimal(i).view()) +
                      ": " + describe(in.numbers, r));
    return r.value;
}

using pending::part;

// One case as the run takes it up.
struct case_job {
    std::int64_t i;           // its number
    family kind;              // its family
    std::string_view newline; // what ends each line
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

    void start(sink& to) { out.start(counting ? counter.through(to) : to); }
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

    pending::case_files begin_case(std::int64_t i) { return {i, *names, left}; }
    void begin(pending::case_files& files, part file) { start(files.open(file, sizes)); }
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
        space.hold(c.i, bytes_of(c.kind, m, d, c.newline));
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

    // Nothing is made, so nothing is left to remove.
    struct names_only {
        void keep() {}
    };
    names_only begin_case(std::int64_t i)
    {
        pending::name(i, *names);
        return {};
    }
    void begin(names_only /*files*/, part file)
    {
        against.open(pending::name_of(file));
        start(against);
    }
    void end(names_only files, part file);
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

void to_check::end(names_only /*files*/, part file)
{
    out.finish();
    const comparison::result r = against.finish();
    tell(*this, pending::name_of(file), r);
    if (r.what != comparison::verdict::same)
        ++differing;
}

void line(writer& out, std::int64_t v, std::string_view newline)
{
    out.put(decimal(v).view());
    out.put(newline);
}

template <typename destination>
void write_case(const case_job& c, input& in, draws& d, destination& to)
{
    // Kept once both files are whole; on any way out before that, the
    // files it made go.
    auto files = to.begin_case(c.i);
    progress::at_case(c.i);
    // The file exists before its size is read, so an operator at a terminal
    // is asked for each size when its case comes up.
    to.begin(files, part::input);
    const std::int64_t m = read_case_size(in, c.i);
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

// A chosen case beyond the set is told, the first of them, before any file
// is touched.
void check_chosen_cases(const std::vector<case_range>& cases, std::int64_t n)
{
    const std::int64_t cases_in_set = n > 0 ? 3 * n : 0;
    for (const case_range& r : cases) {
        if (r.last <= cases_in_set)
            continue;
        const std::int64_t first = r.first > cases_in_set ? r.first : cases_in_set + 1;
        throw failure("case " + std::string(decimal(first).view()) +
                      " is not in the set: a family count of " + std::string(decimal(n).view()) +
                      (n > 0 ? " gives cases 1 to " + std::string(decimal(cases_in_set).view())
                             : std::string(" gives no case")));
    }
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

    std::int64_t i = 1;
    try {
        std::optional<progress::display> shown;
        to.counting = how.progress;
        if (how.progress) {
            shown.emplace(destination::verb, 3 * n, start_without_interrupts);
            to.shown = &*shown;
        }
        draws d(how.seed);
        auto chosen = how.cases.begin();
        const family in_order[] = {family::constant, family::random, family::single_peak};
        for (family kind : in_order)
            for (std::int64_t k = 0; k < n && i <= last; ++k, ++i) {
                if (chosen != how.cases.end() && i > chosen->last)
                    ++chosen;
                if (chosen == how.cases.end() || i >= chosen->first)
                    write_case({i, kind, newline}, in, d, to);
                else
                    skip_case(i, kind, in, d);
            }
        if (shown)
            shown->finish();
        to.shown = nullptr;
    } catch (const std::bad_alloc&) {
        // A failure like any other; if even its message finds no memory,
        // main still reports it.
        throw failure(destination::failing + std::string(decimal(i).view()) + ": out of memory");
    }
    // The sizes after the last chosen case are not read, and not looked at.
    if (last == 3 * n)
        tell_trailing_input(fd, in, last);
}

// The text, one line each, of the files of a stopped case that stay, to be
// told after the failure.
std::string left_behind(const pending::removal& r)
{
    std::string left;
    for (part file : {part::input, part::answer}) {
        const std::string name(pending::name_of(file));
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

} // namespace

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
    try {
        generate(input, newline, how, to);
    } catch (const failure& e) {
        // The case in progress has removed its files on the way here. One
        // that cannot be removed (another user's in a sticky directory,
        // say) would stay truncated: it is told, after what stopped the
        // run, in the one report of the failure.
        const std::string left = left_behind(to.left);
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
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0)
        throw system_failure("cannot write the report");
    return {ending::done, to.differing};
}

} // namespace casegen

// The generation run and the check: the family count, the three blocks, each case's files.

#include "run.hpp"

#include "compare.hpp"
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

// Where each file of the run goes: to the file itself, or, when checking,
// to a comparison with what stands at its name.
struct destination {
    writer& out;
    output_file* file; // null when checking
    comparison* check; // null when writing
    std::uint64_t differing = 0;
    // In front of either when the progress is shown.
    progress::counted counter{};
    bool counting = false;
    progress::display* shown = nullptr;
    // The other line break is told once a check, on the first file it
    // applies to: a set that holds it holds it in every file.
    bool hinted = false;
    const case_names* names = nullptr;
    const room* space = nullptr; // null when checking
    std::int64_t last = 0;       // the set's last case
    // The file the sizes are read from, when it is a regular file: never
    // written, nor removed as a case's file from before.
    std::optional<sys::file_id> sizes{};
};

using pending::part;

// One step as an interruption sees it: either the file was opened and is
// the run's own, or whatever stands at the name is left alone.
void create_file(output_file& to, part file, const std::optional<sys::file_id>& sizes)
{
    const interrupts_held held;
    // The answer that stands from before answers the input file about to be
    // replaced: it must not outlast the case, should the case not be
    // completed. Looked at first, so that it is the one that stood there
    // while the input file was still its own.
    sys::file_id old;
    const bool answered = file == part::input &&
        sys::regular_here(pending::name_of(part::answer), old) == 1 && old != sizes;
    pending::claim(file);
    sys::file_id id;
    try {
        to.open(pending::name_of(file));
        if (!to.id(id))
            throw system_failure("cannot create ", pending::name_of(file));
    } catch (...) {
        pending::disclaim(file);
        throw;
    }
    pending::track(file, to.handle(), id);
    if (answered)
        pending::found_answer(old);
}

// The writes come first, with the interruptions free; the close is one step
// with forgetting the handle, and with the case's completion after its
// answer file.
void close_file(writer& out, output_file& to, part file)
{
    out.finish();
    const interrupts_held held;
    pending::untrack(file);
    to.close();
    if (file == part::answer)
        pending::done();
}

// One line on standard output for a file that is not as it would be
// written; nothing for one that is.
void tell(destination& to, const char* file, const comparison::result& r)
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

void begin_file(destination& to, part file)
{
    sink* where = to.file;
    if (to.file != nullptr) {
        create_file(*to.file, file, to.sizes);
    } else {
        to.check->open(pending::name_of(file));
        where = to.check;
    }
    to.out.start(to.counting ? to.counter.through(*where) : *where);
}

void end_file(destination& to, part file)
{
    if (to.file != nullptr)
        return close_file(to.out, *to.file, file);
    to.out.finish();
    const comparison::result r = to.check->finish();
    tell(to, pending::name_of(file), r);
    if (r.what != comparison::verdict::same)
        ++to.differing;
}

void line(writer& out, std::int64_t v, std::string_view newline)
{
    out.put(decimal(v).view());
    out.put(newline);
}

void write_case(std::int64_t i, family kind, input& in, draws& d, destination& to,
                std::string_view newline)
{
    pending::name(i, *to.names);
    progress::at_case(i);
    // The file exists before its size is read, so an operator at a terminal
    // is asked for each size when its case comes up.
    begin_file(to, part::input);
    const std::int64_t m = read_case_size(in, i);
    if (to.space != nullptr)
        to.space->hold(i, bytes_of(kind, m, d, newline));
    line(to.out, m, newline);
    write_values(kind, m, d, to.out);
    end_file(to, part::input);

    begin_file(to, part::answer);
    line(to.out, answer(kind, m), newline);
    end_file(to, part::answer);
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
    (void)std::fputs(line.c_str(), stderr);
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
    (void)std::fputs(line.c_str(), stderr);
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
            shown.emplace(to.check == nullptr ? "written" : "checked", 3 * n,
                          start_without_interrupts);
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
                    write_case(i, kind, in, d, to, newline);
                else
                    skip_case(i, kind, in, d);
            }
        if (shown)
            shown->finish();
        to.shown = nullptr;
    } catch (const std::bad_alloc&) {
        // A failure like any other; if even its message finds no memory,
        // main still reports it.
        const char* what = to.check == nullptr ? "cannot write case " : "cannot check case ";
        throw failure(what + std::string(decimal(i).view()) + ": out of memory");
    }
    // The sizes after the last chosen case are not read, and not looked at.
    if (last == 3 * n)
        tell_trailing_input(fd, in, last);
}

// Closes the file in progress and removes the case's files: the text, one
// line each, of those that stay, to be told after the failure.
std::string clean_up_after_failure(writer& out, output_file& to)
{
    // The file is closed with the step held and its handle forgotten first,
    // so that a handle that an interruption has closed itself is never
    // closed again.
    const interrupts_held held;
    pending::untrack(part::input);
    pending::untrack(part::answer);
    out.abandon();
    to.abandon();
    std::string left;
    for (part file : {part::input, part::answer}) {
        const std::string name(pending::name_of(file));
        const pending::fate what = pending::remove(file);
        const int error = errno;
        switch (what) {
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
            left += "\ncasegen: cannot remove " + name + ": " + sys::reason(error);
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
    (void)std::fputs(told.c_str(), stderr);
}

} // namespace

bool run(int input, std::string_view newline, const run_options& how)
{
    // The writer's buffer is the first memory the run asks for: once it is
    // there, so is the memory that the C++ runtime set aside before the
    // start to throw exceptions in, where a throw goes when there is no
    // other. So every later failure can be thrown, a lack of memory among
    // them: the comparison's buffer is asked for later.
    writer out;
    if (!out.ready())
        return false;
    on_interruption(pending::remove);
    output_file file;
    const room space(how.names.input.directory());
    destination to{out, &file, nullptr};
    to.space = &space;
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
        // A file that cannot be removed (another user's in a sticky
        // directory, say) would stay truncated: it is told, after what
        // stopped the run, in the one report of the failure.
        const std::string left = clean_up_after_failure(out, file);
        if (left.empty())
            throw;
        throw failure(e.what() + left);
    } catch (...) {
        (void)clean_up_after_failure(out, file);
        throw;
    }
    // Chosen cases are written alone: no other file is looked at.
    if (how.cases.empty())
        tell_stale_cases(how.names, to.last);
    return true;
}

std::optional<std::uint64_t> check(int input, std::string_view newline, const run_options& how)
{
    writer out;
    if (!out.ready())
        return std::nullopt;
    comparison against;
    destination to{out, nullptr, &against};
    generate(input, newline, how, to);
    // Chosen cases are checked alone: no other file is looked at.
    if (how.cases.empty())
        for (const stale_file& f : stale_files(how.names, to.last)) {
            (void)std::fputs((f.name + ": not in the set\n").c_str(), stdout);
            ++to.differing;
        }
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0)
        throw system_failure("cannot write the report");
    return to.differing;
}

} // namespace casegen

// The set planned before its first byte: its sizes, its names and its room.

#include "plan.hpp"

#include "digits.hpp"
#include "directories.hpp"
#include "draws.hpp"
#include "failure.hpp"
#include "families.hpp"
#include "quote.hpp"
#include "temporary.hpp"

#include <algorithm>
#include <string>
#include <tuple>

namespace casegen {

namespace {

// The case whose input file is the largest, for the file-size limit.
struct largest {
    std::int64_t i = 0;
    case_bytes bytes{};
};

largest read_sizes(input& in, const plan_input& what, set_plan& p)
{
    p.n = read_family_count(in);
    check_chosen_cases(what.cases, p.n);
    largest big;
    const std::int64_t last = last_case(p.n, what.cases);
    if (last == 0)
        return big;
    order at{p.n, last, what.cases, what.cases.begin()};
    draws d(what.seed);
    for (; at.more(); ++at.i) {
        const family kind = at.kind();
        const std::int64_t m = read_case_size(in, at.i);
        if (at.wanted()) {
            const case_bytes b = bytes_of(kind, m, d, what.newline);
            p.bytes = p.bytes + b.input + b.answer;
            p.answers = p.answers + b.answer;
            p.least = p.least || b.least;
            p.expected += expected_bytes(kind, m, b);
            ++p.cases;
            if (big.i == 0 || b.input.exact > big.bytes.input.exact)
                big = {at.i, b};
        }
        d.skip(draws_taken(kind, m));
    }
    p.digest = in.digest;
    return big;
}

// What a name refuses, kept for the lowest case: the directory is listed in
// no order, and the failure told is the one a run would meet first.
struct refusal {
    std::int64_t i = 0;
    std::optional<failure> why;

    void at(std::int64_t k, const failure& f)
    {
        if (!why || k < i) {
            i = k;
            why = f;
        }
    }
};

failure cannot_create(const char* name, int error)
{
    return system_failure("cannot create ", name, sys::error_of(error));
}

// Looks at what stands at the name of a file of case i: nothing, or a
// regular file the run may write, which it replaces. Another is refused.
std::optional<sys::looked> look(std::int64_t i, const char* name, const plan_input& what,
                                refusal& refused)
{
    const sys::result<sys::looked> l = sys::look_at(name);
    if (!l) {
        refused.at(i, system_failure("cannot look at ", name, l.error()));
        return std::nullopt;
    }
    switch (l.value().what) {
    case sys::standing::nothing:
        return std::nullopt;
    case sys::standing::directory:
        refused.at(i, cannot_create(name, EISDIR));
        return std::nullopt;
    case sys::standing::other:
        refused.at(i, cannot_create(name, sys::not_regular_file));
        return std::nullopt;
    case sys::standing::regular:
        break;
    }
    if (l.value().id == what.sizes) {
        refused.at(i, failure(std::string(name) + ": " + sys::reason(sys::kept_file)));
        return std::nullopt;
    }
    if (!l.value().writable) {
        refused.at(i, cannot_create(name, EACCES));
        return std::nullopt;
    }
    return l.value();
}

// A file at one of the set's names that other names reach too: a hard
// link's, or one behind a symbolic link. Two of them that are one file make
// two of the set's files one, whichever cases they are.
struct shared_file {
    sys::file_id id;
    std::int64_t i;
    bool answer;
};

// The most kept, so that the look stays within a bound of memory (32 bytes
// each, a mebibyte) where a whole older set is hard-linked to a copy:
// past it, the files beyond are not compared.
constexpr std::size_t shared_kept = std::size_t{1} << 15;

std::string file_name(const case_names& names, const shared_file& f)
{
    char name[name_room];
    (f.answer ? names.answer : names.input).format(f.i, name);
    return name;
}

failure one_file(const case_names& names, const shared_file& a, const shared_file& b)
{
    return failure(file_name(names, a) + " and " + file_name(names, b) +
                   " are one file: each file of the set must be one of its own");
}

// Calls `each` with the number, the name and what stands there, of every
// file of a case written that stands in the names' directories.
template <typename each_file>
void each_case_file(const plan_input& what, std::int64_t last, const each_file& each)
{
    for (const name_pattern* pattern : {&what.names.input, &what.names.answer}) {
        const std::string dir = pattern->directory();
        const std::error_code listed = sys::list_directory(dir.c_str(), [&](const char* file) {
            const std::int64_t i = pattern->number_of(file);
            if (i == 0 || i > last || !chosen(what.cases, i))
                return;
            char name[name_room];
            pattern->format(i, name);
            each(i, pattern == &what.names.answer, name);
        });
        // A directory that does not stand, below a file or not, holds none;
        // whether it can be made is told with the names.
        if (listed && listed != std::errc::no_such_file_or_directory &&
            listed != std::errc::not_a_directory)
            throw system_failure("cannot look at the files in ", quoted(dir), listed);
    }
}

void look_at_names(const plan_input& what, std::int64_t last, set_plan& p)
{
    refuse_one_directory(what.names);
    refusal refused;
    // A directory that cannot be made is told as at the set's first case,
    // as a directory that takes no file, unless a file there is refused
    // itself.
    const std::int64_t first = what.cases.empty() ? 1 : what.cases.front().first;
    bool made = true;
    try {
        p.directories = directories_to_make(what.names);
    } catch (const failure& f) {
        refused.at(first, f);
        made = false;
    }
    std::int64_t found[2] = {0, 0};
    std::vector<shared_file> shared;
    bool behind_links = false;
    each_case_file(what, last, [&](std::int64_t i, bool answer, const char* name) {
        const std::optional<sys::looked> l = look(i, name, what, refused);
        if (!l)
            return;
        ++found[answer ? 1 : 0];
        ++p.replaced_files;
        p.replaced_bytes += l->bytes;
        if (answer)
            p.replaced_answers += l->bytes;
        if (l->linked && shared.size() < shared_kept)
            shared.push_back({l->id, i, answer});
        behind_links = behind_links || l->symbolic;
    });
    // Two names that reach one file, the lowest case's first.
    const auto by_id = [](const shared_file& a, const shared_file& b) {
        return std::tie(a.id.device, a.id.file, a.i, a.answer) <
            std::tie(b.id.device, b.id.file, b.i, b.answer);
    };
    std::sort(shared.begin(), shared.end(), by_id);
    for (std::size_t k = 1; k < shared.size(); ++k)
        if (shared[k].id == shared[k - 1].id)
            refused.at(shared[k - 1].i, one_file(what.names, shared[k - 1], shared[k]));
    // A symbolic link may lead to a file of the set that has no other name:
    // looked for again, only where there is such a link.
    if (behind_links)
        each_case_file(what, last, [&](std::int64_t i, bool answer, const char* name) {
            const sys::result<sys::looked> l = sys::look_at(name);
            if (!l || l.value().what != sys::standing::regular || l.value().linked)
                return;
            const shared_file f{l.value().id, i, answer};
            const auto at =
                std::lower_bound(shared.begin(), shared.end(), shared_file{f.id, 0, false}, by_id);
            if (at != shared.end() && at->id == f.id)
                refused.at(std::min(i, at->i), one_file(what.names, *at, f));
        });
    // A file to be made needs a directory that takes it.
    for (const name_pattern* pattern : {&what.names.input, &what.names.answer}) {
        if (found[pattern == &what.names.answer ? 1 : 0] >= p.cases)
            continue;
        const std::string dir = pattern->directory();
        const std::error_code why = sys::may_create_in(dir.c_str());
        // One to be made takes the files it is made for.
        if (why && (why != std::errc::no_such_file_or_directory || !made)) {
            char name[name_room];
            pattern->format(first, name);
            refused.at(first,
                       why == std::errc::no_such_file_or_directory
                           ? system_failure("cannot create ", name, why)
                           : system_failure("cannot create files in ", quoted(dir), why));
        }
    }
    if (refused.why)
        throw failure(*refused.why);
}

// The temporary files that a killed run left: the run removes them before
// its first case, so their bytes are given back.
std::uint64_t left_by_a_killed_run(const plan_input& what)
{
    std::uint64_t bytes = 0;
    for (const leftover_file& f : leftover_files(what.names, what.sizes))
        if (const sys::result<sys::looked> l = sys::look_at(f.name.c_str()); l)
            bytes += l.value().bytes;
    return bytes;
}

// The set's room: on one file system, its bytes; where the answer files'
// directory is on another, each part on its own.
void hold_room(const plan_input& what, const set_plan& p, const room& space)
{
    const std::uint64_t freed = p.replaced_bytes + left_by_a_killed_run(what);
    // A directory yet to be made is on the file system of the one it is
    // made in.
    const std::string in = place_of(what.names.input.directory()).standing;
    const std::string out = place_of(what.names.answer.directory()).standing;
    const sys::result<sys::file_id> a = sys::directory_id(in.c_str());
    // Asked once where the two are one name: a directory's id may cost a
    // query of its volume, far more than the names' comparison.
    const sys::result<sys::file_id> b = out == in ? a : sys::directory_id(out.c_str());
    if (!a || !b || a.value().device == b.value().device) {
        space.hold_set(p.bytes, p.least, p.expected, freed);
        return;
    }
    const byte_count inputs{p.bytes.exact - p.answers.exact, p.bytes.about - p.answers.about};
    space.hold_set(inputs, p.least, p.expected - p.answers.about, freed - p.replaced_answers,
                   "the set's input files need");
    const room answers(out);
    answers.hold_set(p.answers, false, p.answers.about, p.replaced_answers,
                     "the set's answer files need");
}

} // namespace

bool one_directory(const case_names& names)
{
    // Two yet to be made are one where they would be made in one directory
    // under one name.
    const directory_place in = place_of(names.input.directory());
    const directory_place out = place_of(names.answer.directory());
    const sys::result<sys::file_id> a = sys::directory_id(in.standing.c_str());
    const sys::result<sys::file_id> b =
        out.standing == in.standing ? a : sys::directory_id(out.standing.c_str());
    return a && b && a.value() == b.value() && in.below == out.below;
}

void refuse_one_directory(const case_names& names)
{
    if (!could_meet_in_one_directory(names) || !one_directory(names))
        return;
    const std::string in = names.input.directory();
    const std::string out = names.answer.directory();
    throw failure(quoted_name(names.input.text()) + " and " + quoted_name(names.answer.text()) +
                  " could name the same file: " + quoted_name(in) + " and " + quoted_name(out) +
                  " are one directory");
}

set_plan plan_set(int fd, const plan_input& what, const room& space, bool again)
{
    const std::string name = named(what.name);
    std::uint64_t start = 0;
    if (again) {
        const sys::result<std::uint64_t> at = sys::read_position(fd);
        if (!at)
            throw system_failure("cannot read ", name, at.error());
        start = at.value();
    }
    set_plan p;
    input in{reader(fd), name};
    const largest big = read_sizes(in, what, p);
    if (again)
        if (const std::error_code error = sys::seek_to(fd, start))
            throw system_failure("cannot read ", name, error);
    if (p.cases == 0)
        return p;
    look_at_names(what, last_case(p.n, what.cases), p);
    space.hold_limit(big.i, big.bytes);
    hold_room(what, p, space);
    return p;
}

} // namespace casegen

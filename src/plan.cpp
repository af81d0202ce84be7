// The set planned before its first byte: its sizes, its names and its room.

#include "plan.hpp"

#include "digits.hpp"
#include "draws.hpp"
#include "failure.hpp"
#include "families.hpp"
#include "quote.hpp"

#include <string>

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
    return system_failure("cannot create ", name, {error, std::generic_category()});
}

// Looks at what stands at the name of a file of case i: nothing, or a
// regular file the run may write, which it replaces. Another is refused.
std::optional<sys::looked> look(std::int64_t i, const char* name, const plan_input& what,
                                refusal& refused)
{
    const sys::result<sys::looked> l = sys::look_at(name);
    if (!l) {
        refused.at(i, system_failure("cannot look at ", name, l.error));
        return std::nullopt;
    }
    switch (l.value.what) {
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
    if (l.value.id == what.sizes) {
        refused.at(i, failure(std::string(name) + ": " + sys::reason(sys::kept_file)));
        return std::nullopt;
    }
    if (!l.value.writable) {
        refused.at(i, cannot_create(name, EACCES));
        return std::nullopt;
    }
    return l.value;
}

// Two patterns whose directories are one, by another path or a link, can
// name one file where their own names meet.
void refuse_one_directory(const case_names& names)
{
    if (!could_meet_in_one_directory(names))
        return;
    const std::string in = names.input.directory();
    const std::string out = names.answer.directory();
    const sys::result<sys::file_id> a = sys::directory_id(in.c_str());
    const sys::result<sys::file_id> b = sys::directory_id(out.c_str());
    if (a && b && a.value == b.value)
        throw failure(quoted_name(names.input.text()) + " and " + quoted_name(names.answer.text()) +
                      " could name the same file: " + quoted_name(in) + " and " + quoted_name(out) +
                      " are one directory");
}

void look_at_names(const plan_input& what, std::int64_t last, set_plan& p)
{
    refuse_one_directory(what.names);
    refusal refused;
    for (const name_pattern* pattern : {&what.names.input, &what.names.answer}) {
        const bool input_files = pattern == &what.names.input;
        const std::string dir = pattern->directory();
        std::int64_t found = 0;
        const std::error_code listed = sys::list_directory(dir.c_str(), [&](const char* file) {
            const std::int64_t i = pattern->number_of(file);
            if (i == 0 || i > last || !chosen(what.cases, i))
                return;
            char name[name_room];
            pattern->format(i, name);
            const std::optional<sys::looked> l = look(i, name, what, refused);
            if (!l)
                return;
            ++found;
            ++p.replaced_files;
            p.replaced_bytes += l->bytes;
            if (!input_files)
                return;
            // A link between the case's two names would make them one
            // file, holding its answer in place of its input.
            char answer[name_room];
            what.names.answer.format(i, answer);
            const sys::result<sys::looked> a = sys::look_at(answer);
            if (a && a.value.what == sys::standing::regular && a.value.id == l->id)
                refused.at(i,
                           failure(std::string(name) + " and " + answer +
                                   " are one file: a case's two files must be two"));
        });
        if (listed && listed != std::errc::no_such_file_or_directory)
            throw system_failure("cannot look at the files in ", quoted(dir), listed);
        // A file to be made needs a directory that takes it.
        if (found < p.cases)
            if (const std::error_code why = sys::may_create_in(dir.c_str())) {
                // Told as at the set's first case, unless a file there is
                // refused itself.
                const std::int64_t first = what.cases.empty() ? 1 : what.cases.front().first;
                char name[name_room];
                pattern->format(first, name);
                refused.at(first,
                           why == std::errc::no_such_file_or_directory
                               ? system_failure("cannot create ", name, why)
                               : system_failure("cannot create files in ", quoted(dir), why));
            }
    }
    if (refused.why)
        throw *refused.why;
}

} // namespace

set_plan plan_set(int fd, const plan_input& what, const room& space, bool again)
{
    const std::string name = named(what.name);
    std::uint64_t start = 0;
    if (again) {
        const sys::result<std::uint64_t> at = sys::read_position(fd);
        if (!at)
            throw system_failure("cannot read ", name, at.error);
        start = at.value;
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
    space.hold_set(p.bytes, p.least, p.expected, p.replaced_bytes);
    return p;
}

} // namespace casegen

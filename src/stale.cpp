// Files of cases beyond a set, that another, larger set left in its place.

#include "stale.hpp"

#include "digits.hpp"
#include "failure.hpp"
#include "quote.hpp"
#include "system.hpp"

#include <algorithm>
#include <initializer_list>
#include <tuple>

namespace casegen {

namespace {

// The files in `dir` that one of `patterns` names, of cases beyond `last`.
void stale_in(const std::string& dir, std::initializer_list<const name_pattern*> patterns,
              const case_names& names, std::int64_t last, std::vector<stale_file>& found)
{
    const std::error_code listed = sys::list_directory(dir.c_str(), [&](const char* file) {
        for (const name_pattern* p : patterns) {
            const std::int64_t i = p->number_of(file);
            if (i > last) {
                char name[name_room];
                p->format(i, name);
                found.push_back({i, p == &names.answer, name});
            }
        }
    });
    if (listed && listed != std::errc::no_such_file_or_directory &&
        listed != std::errc::not_a_directory)
        throw system_failure("cannot look for the files of other cases in ", quoted(dir), listed);
}

} // namespace

std::vector<stale_file> stale_files(const case_names& names, std::int64_t last)
{
    std::vector<stale_file> found;
    const std::string in = names.input.directory();
    const std::string out = names.answer.directory();
    // A directory that both patterns are in is listed once, for both: a
    // listing costs far more than the names it gives.
    if (in == out) {
        stale_in(in, {&names.input, &names.answer}, names, last, found);
    } else {
        stale_in(in, {&names.input}, names, last, found);
        stale_in(out, {&names.answer}, names, last, found);
    }
    std::sort(found.begin(), found.end(), [](const stale_file& a, const stale_file& b) {
        return std::tie(a.i, a.answer) < std::tie(b.i, b.answer);
    });
    return found;
}

std::string case_ranges(const std::vector<stale_file>& files)
{
    std::string text;
    for (std::size_t k = 0; k < files.size();) {
        const std::int64_t first = files[k].i;
        std::int64_t end = first;
        // Needs files sorted by case. A case's second file and the next case both extend the
        // range: 4, 4, 5, 6, 9 gives 4-6, then 9.
        while (k < files.size() && files[k].i <= end + 1)
            end = files[k++].i;
        if (!text.empty())
            text += ',';
        text += decimal(first).view();
        if (end != first) {
            text += '-';
            text += decimal(end).view();
        }
    }
    return text;
}

} // namespace casegen

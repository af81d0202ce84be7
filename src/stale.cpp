// Files of cases beyond a set, that another, larger set left in its place.

#include "stale.hpp"

#include "digits.hpp"
#include "failure.hpp"
#include "quote.hpp"
#include "system.hpp"

#include <algorithm>
#include <tuple>

namespace casegen {

std::vector<stale_file> stale_files(const case_names& names, std::int64_t last)
{
    std::vector<stale_file> found;
    for (const name_pattern* p : {&names.input, &names.answer}) {
        const std::string dir = p->directory();
        const bool answer = p == &names.answer;
        const std::error_code listed = sys::list_directory(dir.c_str(), [&](const char* file) {
            const std::int64_t i = p->number_of(file);
            if (i > last) {
                char name[name_room];
                p->format(i, name);
                found.push_back({i, answer, name});
            }
        });
        if (listed && listed != std::errc::no_such_file_or_directory &&
            listed != std::errc::not_a_directory)
            throw system_failure("cannot look for the files of other cases in ", quoted(dir),
                                 listed);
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

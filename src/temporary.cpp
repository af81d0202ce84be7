// The names a case written ahead stands under until its turn, and the files
// of that form that a killed run left.

#include "temporary.hpp"

#include <algorithm>
#include <cstring>

namespace casegen {

namespace {

// The directory part of a pattern's names, its separator kept: empty for
// the working directory.
std::string_view directory_part(const name_pattern& p)
{
    std::size_t end = p.before.size();
    while (end > 0 && !sys::is_separator(p.before[end - 1]))
        --end;
    return std::string_view(p.before).substr(0, end);
}

// Whether the file's own name is of the temporary form, as the file system
// compares names.
bool temporary(std::string_view file)
{
    std::string folded;
    for (char c : file)
        folded += sys::folded(c);
    std::string_view rest = folded;
    if (!rest.starts_with(temporary_prefix))
        return false;
    rest.remove_prefix(temporary_prefix.size());
    if (rest.starts_with("in-"))
        rest.remove_prefix(3);
    else if (rest.starts_with("out-"))
        rest.remove_prefix(4);
    else
        return false;
    return rest.size() == temporary_letters &&
        std::all_of(rest.begin(), rest.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

} // namespace

void temporary_name(const name_pattern& p, std::string_view kind, std::size_t slot, char* name)
{
    // The pattern's names hold its directory part and at least a digit in
    // name_room bytes, with number_digits to spare: the prefix, the kind and
    // the letters take fewer.
    static_assert(temporary_prefix.size() + 4 + temporary_letters < number_digits + 1);
    const std::string_view dir = directory_part(p);
    char* at = name;
    std::memcpy(at, dir.data(), dir.size());
    at += dir.size();
    std::memcpy(at, temporary_prefix.data(), temporary_prefix.size());
    at += temporary_prefix.size();
    std::memcpy(at, kind.data(), kind.size());
    at += kind.size();
    *at++ = '-';
    *at++ = static_cast<char>('a' + slot / 26 % 26);
    *at++ = static_cast<char>('a' + slot % 26);
    *at = '\0';
}

std::vector<leftover_file> leftover_files(const case_names& names,
                                          const std::optional<sys::file_id>& sizes)
{
    std::vector<leftover_file> found;
    for (const name_pattern* p : {&names.input, &names.answer}) {
        // A directory that both patterns are in is listed once: a second
        // listing would find the same files, each kept once all the same,
        // and a listing costs far more than the names it gives.
        if (p == &names.answer && p->directory() == names.input.directory())
            continue;
        const std::string dir(directory_part(*p));
        (void)sys::list_directory(p->directory().c_str(), [&](const char* file) {
            if (!temporary(file))
                return;
            leftover_file f{dir + file, {}};
            // Only a regular file, and each once, however its directory is
            // named.
            if (sys::regular_here(f.name.c_str(), f.id) != 1 || f.id == sizes)
                return;
            if (std::none_of(found.begin(), found.end(),
                             [&](const leftover_file& g) { return g.id == f.id; }))
                found.push_back(std::move(f));
        });
    }
    std::sort(found.begin(), found.end(),
              [](const leftover_file& a, const leftover_file& b) { return a.name < b.name; });
    return found;
}

} // namespace casegen

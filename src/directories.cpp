// The directories that a set's names are in, made where they do not stand.

#include "directories.hpp"

#include "failure.hpp"
#include "names.hpp"
#include "quote.hpp"
#include "system.hpp"

#include <algorithm>
#include <string_view>
#include <system_error>

namespace casegen {

namespace {

// The directory a directory's name is in, by its name: "data" for
// "data/secret", "/" for "/data", empty for "data" (the working directory).
// A root keeps its separator ("/", "C:\").
std::string parent(std::string_view d)
{
    std::size_t end = d.size();
    while (end > 0 && !sys::is_separator(d[end - 1]))
        --end;
    if (end == 0)
        return {};
    std::size_t keep = end;
    while (keep > 0 && sys::is_separator(d[keep - 1]))
        --keep;
    if (keep == 0 || d[keep - 1] == ':')
        return std::string(d.substr(0, end));
    return std::string(d.substr(0, keep));
}

// Whether the last component of a directory's name is "." or "..", which
// mkdir -p finds standing once the one before it stands, and never makes.
bool makes_nothing(std::string_view d)
{
    std::size_t start = d.size();
    while (start > 0 && !sys::is_separator(d[start - 1]))
        --start;
    const std::string_view last = d.substr(start);
    return last == "." || last == "..";
}

// A directory walked up to the nearest one that stands: that one, the
// names below it from the top down, and why the first of them cannot be
// made, if it cannot.
struct walk {
    std::string standing;
    std::vector<std::string> missing;
    std::error_code why;
};

bool lacks(std::error_code e)
{
    return e == std::errc::no_such_file_or_directory || e == std::errc::not_a_directory;
}

walk walk_up(const std::string& directory)
{
    walk w;
    std::string d = directory;
    for (;;) {
        const char* name = d.empty() ? "." : d.c_str();
        const std::error_code e = sys::may_create_in(name);
        const sys::result<sys::looked> l = sys::look_at(name);
        // Nothing at the name, or a file in place of a directory above it:
        // looked for higher up.
        if (lacks(e) && !d.empty() &&
            (l ? l.value().what == sys::standing::nothing : lacks(l.error()))) {
            w.missing.push_back(d);
            d = parent(d);
            continue;
        }
        w.standing = name;
        // The first below it cannot be made where this one takes no
        // directory; where it is the names' own directory, one that stands
        // and takes no file is told as its files are.
        if (e && !w.missing.empty())
            w.why = e;
        else if (e && l && l.value().what != sys::standing::directory)
            w.why = std::make_error_code(std::errc::file_exists);
        break;
    }
    std::reverse(w.missing.begin(), w.missing.end());
    return w;
}

// The components below the directory that stands, as the file system
// compares them.
std::string plain_below(const std::string& directory, const std::string& standing)
{
    const std::string_view rest = std::string_view(directory).substr(
        standing == "." && directory != "." ? 0 : standing.size());
    // Relative to the directory that stands, whatever separators lead.
    std::size_t first = 0;
    while (first < rest.size() && sys::is_separator(rest[first]))
        ++first;
    const std::vector<std::string> parts = plain_parts(rest.substr(first));
    std::string below;
    for (const std::string& p : parts)
        below += (below.empty() ? "" : "/") + p;
    return below;
}

} // namespace

directory_place place_of(const std::string& directory)
{
    const walk w = walk_up(directory);
    if (w.missing.empty())
        return {w.standing, {}};
    return {w.standing, plain_below(directory, w.standing)};
}

std::vector<std::string> directories_to_make(const case_names& names)
{
    std::vector<std::string> all;
    for (const name_pattern* p : {&names.input, &names.answer}) {
        const walk w = walk_up(p->directory());
        std::vector<std::string> made;
        for (const std::string& d : w.missing)
            if (!makes_nothing(d))
                made.push_back(d);
        if (w.why) {
            const std::string& at = made.empty() ? w.standing : made.front();
            throw system_failure("cannot create directory ", named(at), w.why);
        }
        for (std::string& d : made)
            if (std::find(all.begin(), all.end(), d) == all.end())
                all.push_back(std::move(d));
    }
    return all;
}

void make_directories(const std::vector<std::string>& directories)
{
    std::vector<const std::string*> made;
    for (const std::string& d : directories) {
        const std::error_code why = sys::make_directory(d.c_str());
        if (!why) {
            made.push_back(&d);
            continue;
        }
        // Made by another program meanwhile: it stands, and is not ours.
        if (const sys::result<sys::looked> l = sys::look_at(d.c_str());
            why == std::errc::file_exists && l && l.value().what == sys::standing::directory)
            continue;
        // Ours, the deepest first; one that another program has put a file
        // in since stays, and is told.
        std::string left;
        for (auto k = made.rbegin(); k != made.rend(); ++k)
            if (const std::error_code kept = sys::remove_directory((*k)->c_str()))
                left += "\ncasegen: left directory " + named(**k) + ": " + sys::reason(kept);
        throw failure(system_failure("cannot create directory ", named(d), why).what() + left);
    }
}

} // namespace casegen

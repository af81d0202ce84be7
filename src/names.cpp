// The names of a case's two files: reading the patterns, and naming a case by them.

#include "names.hpp"

#include "digits.hpp"
#include "quote.hpp"
#include "system.hpp"

#include <cctype>
#include <cstring>
#include <optional>
#include <vector>

namespace casegen {

namespace {

// The digits a pattern writes for a file number: at least `width`, zeros in
// front.
std::size_t digits_of(std::uint64_t number, int width, char* to)
{
    char text[number_digits];
    char* const end = text + number_digits;
    const char* const start = digits::backward(end, number);
    const auto n = static_cast<std::size_t>(end - start);
    const auto wide = static_cast<std::size_t>(width);
    const std::size_t pad = wide > n ? wide - n : 0;
    std::memset(to, '0', pad);
    std::memcpy(to + pad, start, n);
    return pad + n;
}

// Case i's file number, in 64 bits unsigned, where it fits (most_first).
std::uint64_t file_number(std::int64_t i, std::int64_t first)
{
    return static_cast<std::uint64_t>(i) - 1 + static_cast<std::uint64_t>(first);
}

unsigned char uc(char c) { return static_cast<unsigned char>(c); }

std::size_t last_separator_end(std::string_view s)
{
    for (std::size_t k = s.size(); k > 0; --k)
        if (sys::is_separator(s[k - 1]))
            return k;
    return 0;
}

// One pattern read, or why it cannot be.
std::string read_pattern(std::string_view text, name_pattern& p)
{
    const std::string which = quoted(text);
    bool numbered = false;
    std::string* part = &p.before;
    for (std::size_t k = 0; k < text.size(); ++k) {
        if (text[k] != '%') {
            *part += text[k];
            continue;
        }
        if (k + 1 < text.size() && text[k + 1] == '%') {
            *part += '%';
            ++k;
            continue;
        }
        // %d, or %0Nd with N from 1 to the digits of the largest case number.
        std::size_t end = k + 1;
        int width = 0;
        bool fits = true;
        if (end < text.size() && text[end] == '0') {
            for (++end; end < text.size() && text[end] >= '0' && text[end] <= '9'; ++end)
                if (width <= number_digits)
                    width = width * 10 + (text[end] - '0');
            fits = width >= 1 && width <= number_digits;
        }
        if (!fits || end >= text.size() || text[end] != 'd') {
            // Shown up to its conversion's letter, as printf would read it.
            std::size_t stop = k + 1;
            while (stop < text.size() && stop - k < 24 && !std::isalpha(uc(text[stop])) &&
                   text[stop] != '%')
                ++stop;
            if (stop < text.size() && std::isalpha(uc(text[stop])))
                ++stop;
            return quoted(text.substr(k, stop - k)) + " in " + which +
                " is not %d, %0Nd (N from 1 to " + std::to_string(number_digits) + ") or %%";
        }
        if (numbered)
            return which + " holds more than one %d";
        numbered = true;
        p.width = width;
        part = &p.after;
        k = end;
    }
    if (!numbered)
        return which + " holds no %d for the case number";
    if (last_separator_end(p.after) != 0)
        return which + " has the case number in a directory's name, not the file's";
    if (p.before.size() + p.after.size() + number_digits + 1 > name_room)
        return which + " is too long for a file's name";
    return {};
}

// A pattern as one string of literal characters around the number's slot,
// with its directory part in a plain form: "." and empty components gone,
// "dir/.." taken back, one '/' between components, and each character as
// the file system compares it. Two patterns whose names are the same file
// then have the same literal characters where their names agree.
struct plain_pattern {
    std::string before;
    std::size_t width; // at least 1: the digits of the smallest number
    std::string after;
    bool zero; // numbered from 0: a number may be all zeros
};

} // namespace

std::vector<std::string> plain_parts(std::string_view dir)
{
    std::vector<std::string> parts;
    std::string part;
    const auto flush = [&] {
        if (part == ".." && !parts.empty() && parts.back() != ".." && !parts.back().empty())
            parts.pop_back();
        else if (!part.empty() && part != ".")
            parts.push_back(part);
        part.clear();
    };
    // An absolute directory keeps its root as an empty first part.
    if (!dir.empty() && sys::is_separator(dir[0]))
        parts.emplace_back();
    for (char c : dir) {
        if (sys::is_separator(c))
            flush();
        else
            part += sys::folded(c);
    }
    flush();
    return parts;
}

namespace {

plain_pattern plain(const name_pattern& p)
{
    const std::size_t dir_end = last_separator_end(p.before);
    const std::string_view dir = std::string_view(p.before).substr(0, dir_end);
    const std::vector<std::string> parts = plain_parts(dir);
    plain_pattern q{{}, p.width < 1 ? 1 : static_cast<std::size_t>(p.width), {}, p.first == 0};
    for (const std::string& s : parts)
        q.before += s + '/';
    for (char c : std::string_view(p.before).substr(dir_end))
        q.before += sys::folded(c);
    // What the file system drops from a name's end is no part of the name.
    const std::size_t kept = sys::kept_length(p.after.data(), p.after.size());
    for (char c : std::string_view(p.after).substr(0, kept))
        q.after += sys::folded(c);
    return q;
}

// What stands at position k of a name whose number has `digits` digits: a
// literal character, or the number's digit at an index.
struct position {
    bool literal;
    char c;
    std::size_t digit;
};

position at(const plain_pattern& p, std::size_t digits, std::size_t k)
{
    if (k < p.before.size())
        return {true, p.before[k], 0};
    if (k < p.before.size() + digits)
        return {false, 0, k - p.before.size()};
    return {true, p.after[k - p.before.size() - digits], 0};
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Whether a number written with these digits may be a case's: more digits
// than the width have no zero in front, and no number is all zeros unless
// the files are numbered from 0.
bool allowed(const std::string& digits, std::size_t width, bool zero)
{
    if (digits.size() > width && digits[0] == '0')
        return false;
    return zero || digits.find_first_not_of('0') != std::string::npos;
}

// The most digits a pattern's number can have.
std::size_t widest(const plain_pattern& p)
{
    const auto most = static_cast<std::size_t>(number_digits);
    return p.width > most ? p.width : most;
}

// Whether a name of one pattern can be a name of the other: for each pair
// of number lengths that a case number can have, the two names line up
// character by character. A digit across from a digit can be anything,
// and is taken as 1; a digit across from a literal must be that literal.
bool could_meet(const plain_pattern& a, const plain_pattern& b)
{
    for (std::size_t la = a.width; la <= widest(a); ++la)
        for (std::size_t lb = b.width; lb <= widest(b); ++lb) {
            const std::size_t length = a.before.size() + la + a.after.size();
            if (length != b.before.size() + lb + b.after.size())
                continue;
            std::string da(la, '1');
            std::string db(lb, '1');
            bool meet = true;
            for (std::size_t k = 0; k < length && meet; ++k) {
                const position pa = at(a, la, k);
                const position pb = at(b, lb, k);
                if (pa.literal && pb.literal)
                    meet = pa.c == pb.c;
                else if (pa.literal)
                    meet = is_digit(pa.c) && (db[pb.digit] = pa.c, true);
                else if (pb.literal)
                    meet = is_digit(pb.c) && (da[pa.digit] = pb.c, true);
            }
            if (meet && allowed(da, a.width, a.zero) && allowed(db, b.width, b.zero))
                return true;
        }
    return false;
}

} // namespace

void name_pattern::format(std::int64_t i, char* name) const
{
    char* p = name;
    std::memcpy(p, before.data(), before.size());
    p += before.size();
    p += digits_of(file_number(i, first), width, p);
    std::memcpy(p, after.data(), after.size());
    p[after.size()] = '\0';
}

std::string name_pattern::directory() const
{
    std::size_t end = last_separator_end(before);
    if (end == 0)
        return ".";
    // The separator after the directory's name is not its own, but for the
    // root's.
    while (end > 1 && sys::is_separator(before[end - 1]))
        --end;
    return before.substr(0, end);
}

std::int64_t name_pattern::number_of(std::string_view file) const
{
    const std::string_view head = std::string_view(before).substr(last_separator_end(before));
    if (file.size() <= head.size() + after.size())
        return 0;
    const auto same = [](std::string_view x, std::string_view y) {
        for (std::size_t k = 0; k < x.size(); ++k)
            if (sys::folded(x[k]) != sys::folded(y[k]))
                return false;
        return true;
    };
    if (!same(head, file.substr(0, head.size())) ||
        !same(after, file.substr(file.size() - after.size())))
        return 0;
    const std::string_view digits =
        file.substr(head.size(), file.size() - head.size() - after.size());
    if (digits.size() > static_cast<std::size_t>(number_digits))
        return 0;
    std::uint64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return 0;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    const auto below = static_cast<std::uint64_t>(first);
    if (value < below ||
        value - below >= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return 0;
    // Only the digits that format writes: no zero in front beyond the width.
    char again[number_digits + 1];
    if (digits != std::string_view(again, digits_of(value, width, again)))
        return 0;
    return static_cast<std::int64_t>(value - below) + 1;
}

std::string name_pattern::text() const
{
    std::string t;
    const auto literal = [&](const std::string& part) {
        for (char c : part)
            t += c == '%' ? std::string("%%") : std::string(1, c);
    };
    literal(before);
    t += width > 0 ? "%0" + std::to_string(width) + "d" : std::string("%d");
    literal(after);
    return t;
}

bool could_meet_in_one_directory(const case_names& names)
{
    const auto own = [](const name_pattern& p) {
        name_pattern leaf = p;
        leaf.before = p.before.substr(last_separator_end(p.before));
        return plain(leaf);
    };
    return could_meet(own(names.input), own(names.answer));
}

std::string parse_names(std::string_view text, case_names& names)
{
    const std::size_t comma = text.find(',');
    if (comma == std::string_view::npos || text.find(',', comma + 1) != std::string_view::npos)
        return "two patterns, IN,OUT, with one comma between them";
    case_names read{{}, {}};
    read.input.first = names.input.first;
    read.answer.first = names.answer.first;
    for (auto [part, to] : {std::pair{text.substr(0, comma), &read.input},
                            std::pair{text.substr(comma + 1), &read.answer}})
        if (std::string why = read_pattern(part, *to); !why.empty())
            return why;
    if (could_meet(plain(read.input), plain(read.answer)))
        return "the two patterns could name the same file";
    names = read;
    return {};
}

} // namespace casegen

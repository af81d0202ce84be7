// The family count and the case sizes, read from the input.

#include "sizes.hpp"

#include "digits.hpp"
#include "failure.hpp"

#include <algorithm>
#include <iterator>
#include <limits>

namespace casegen {

namespace {

// FNV-1a over the number's bytes: cheap beside the reading, and a changed
// size changes it.
void fold(input& in, std::int64_t v)
{
    auto u = static_cast<std::uint64_t>(v);
    // Shifting takes the low byte first whatever the machine's byte order, and all eight bytes
    // count, so 1 and 256 fold differently.
    for (int k = 0; k < 8; ++k, u >>= 8) {
        in.digest ^= u & 0xff;
        in.digest *= 0x100000001b3;
    }
}

} // namespace

std::string input::at() const
{
    return name + ":" + std::string(decimal(static_cast<std::int64_t>(numbers.line())).view()) +
        ": ";
}

std::int64_t read_family_count(input& in)
{
    const reader::result r = in.numbers.next();
    if (r.what != reader::status::number)
        throw failure(in.at() + "cannot read the family count: " + describe(in.numbers, r));
    // Case numbers run to 3n; past that they would leave the 64-bit range.
    if (r.value > std::numeric_limits<std::int64_t>::max() / families)
        throw failure(in.at() + "family count " + std::string(decimal(r.value).view()) +
                      " is too large: its 3n case numbers do not fit in 64 bits");
    // Folded only once accepted; the sizes follow in reading order, which the digest depends on
    // too.
    fold(in, r.value);
    return r.value;
}

std::int64_t read_case_size(input& in, std::int64_t i)
{
    const reader::result r = in.numbers.next();
    if (r.what != reader::status::number)
        throw failure(in.at() + "cannot read the size of case " + std::string(decimal(i).view()) +
                      ": " + describe(in.numbers, r));
    fold(in, r.value);
    return r.value;
}

// Families come in blocks of n cases: with n = 4, cases 1 to 4 give index 0 and case 5 gives index
// 1. An n of zero never gets here while more() is asked first, since last is then 0.
family order::kind() const { return in_order[(i - 1) / n]; }

// Steps over at most one range a call, so it must be called for each i in rising order, with the
// ranges sorted and disjoint. The end iterator means that no case was chosen; last_case stops the
// run before i can pass the final range.
bool order::wanted()
{
    if (chosen != cases.end() && i > chosen->last)
        ++chosen;
    return chosen == cases.end() || i >= chosen->first;
}

void check_chosen_cases(const std::vector<case_range>& cases, std::int64_t n)
{
    const std::int64_t cases_in_set = n > 0 ? families * n : 0;
    for (const case_range& r : cases) {
        if (r.last <= cases_in_set || (r.last == open_end && r.first <= cases_in_set))
            continue;
        // With 9 cases, 8-12 is told as case 10, and 11-12 as case 11.
        const std::int64_t first = r.first > cases_in_set ? r.first : cases_in_set + 1;
        throw failure("case " + std::string(decimal(first).view()) +
                      " is not in the set: a family count of " + std::string(decimal(n).view()) +
                      (n > 0 ? " gives cases 1 to " + std::string(decimal(cases_in_set).view())
                             : std::string(" gives no case")));
    }
}

bool chosen(const std::vector<case_range>& cases, std::int64_t i)
{
    if (cases.empty())
        return true;
    // Only the range before the first one starting past i can hold it: with 2-4 and 8-9, case 5
    // lands on 2-4 and fails its end.
    const auto after =
        std::upper_bound(cases.begin(), cases.end(), i,
                         [](std::int64_t k, const case_range& r) { return k < r.first; });
    return after != cases.begin() && i <= std::prev(after)->last;
}

std::int64_t last_case(std::int64_t n, const std::vector<case_range>& cases)
{
    if (n <= 0)
        return 0;
    // An open_end is cut to the set here; the product fits because read_family_count refused any
    // larger n.
    return cases.empty() ? families * n : std::min(cases.back().last, families * n);
}

} // namespace casegen

// A case's files as the run writes them, or checks them.

#include "cases.hpp"

#include "digits.hpp"
#include "failure.hpp"
#include "random_text.hpp"
#include "sizes.hpp"
#include "system.hpp"

#include <cstdio>
#include <mutex>
#include <string>
#include <utility>

namespace casegen {

using pending::part;

namespace {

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
        line += sys::reason(sys::not_regular_file);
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

} // namespace

// What the verdict on a file of the case says of the seed. Only the input
// files of the random and single-peak families follow the draws: another
// seed leaves their first line (the size) as it is, changes a random
// file's first values but by a rare chance, and moves a single-peak file's
// peak, which may land where it was.
seed_sign seed_of(const to_check& to, part file, const comparison::result& r)
{
    using verdict = comparison::verdict;
    // A few values' bytes: that many drawn alike by another seed is not
    // met in practice.
    constexpr std::uint64_t first_values = 4 * random_text::room;
    const bool drawn = file == part::input &&
        ((to.kind == family::random && to.size > 0) ||
         (to.kind == family::single_peak && to.size > 1));
    const bool among_values = r.what == verdict::differs && r.line == 2;
    if (!drawn)
        return r.what == verdict::same ? seed_sign::none : seed_sign::against;
    if (to.kind == family::single_peak)
        return r.what == verdict::same || among_values ? seed_sign::none : seed_sign::against;
    return among_values && r.byte <= to.head + first_values ? seed_sign::another_seed
                                                            : seed_sign::against;
}

void to_check::report(const verdict& v)
{
    if (v.seed == seed_sign::another_seed)
        ++seed_for;
    else if (v.seed == seed_sign::against)
        ++seed_against;
    if (v.r.what == comparison::verdict::same)
        return;
    ++differing;
    if (mend == nullptr)
        tell(*this, v.file.c_str(), v.r);
    else if (mend->empty() || mend->back() != v.i)
        mend->push_back(v.i);
}

void to_check::hold(const case_job& c, std::int64_t m, const draws& /*d*/)
{
    kind = c.kind;
    size = m;
    head = decimal(m).view().size() + c.newline.size();
}

void to_files::stays(std::int64_t i) const
{
    if (!telling)
        return;
    const std::string line = "case " + std::string(decimal(i).view()) + ": written\n";
    std::unique_lock<std::mutex> quiet;
    if (shown != nullptr)
        quiet = shown->before_report();
    // Out at once: an interruption ends the run without flushing, and the
    // case stays.
    (void)std::fputs(line.c_str(), stdout);
    (void)std::fflush(stdout);
}

bool another_seed(const to_check& to) { return to.seed_for > 0 && to.seed_against == 0; }

void to_check::end(names_only files, part file)
{
    out.finish();
    const comparison::result r = against.finish();
    verdict v{pending::name_of(file, slot), r, files.i, seed_of(*this, file, r)};
    if (kept != nullptr)
        kept->push_back(std::move(v));
    else
        report(v);
}

void line(writer& out, std::int64_t v, std::string_view newline)
{
    out.put(decimal(v).view());
    out.put(newline);
}

void skip_case(std::int64_t i, family kind, input& in, draws& d)
{
    d.skip(draws_taken(kind, read_case_size(in, i)));
}

std::string left_behind(const pending::removal& r, std::size_t slot)
{
    std::string left;
    for (part file : {part::input, part::answer}) {
        const std::string name(pending::name_of(file, slot));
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

} // namespace casegen

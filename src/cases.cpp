// A case's files as the run writes them, or checks them.

#include "cases.hpp"

#include "digits.hpp"
#include "failure.hpp"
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

} // namespace

void to_check::report(const verdict& v)
{
    if (v.r.what == comparison::verdict::same)
        return;
    ++differing;
    if (mend == nullptr)
        tell(*this, v.file.c_str(), v.r);
    else if (mend->empty() || mend->back() != v.i)
        mend->push_back(v.i);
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

void to_check::end(names_only files, part file)
{
    out.finish();
    const comparison::result r = against.finish();
    verdict v{pending::name_of(file, slot), r, files.i};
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

#include "run.hpp"

#include "digits.hpp"
#include "draws.hpp"
#include "failure.hpp"
#include "families.hpp"
#include "pending.hpp"
#include "reader.hpp"
#include "writer.hpp"

#include <cstdint>
#include <limits>
#include <string>

namespace {

std::int64_t read_family_count(reader& in)
{
    const reader::result r = in.next();
    if (r.what != reader::status::number)
        throw failure(std::string("cannot read the family count: ") + describe(r));
    // Case numbers run to 3n; past that they would leave the 64-bit range.
    if (r.value > std::numeric_limits<std::int64_t>::max() / 3)
        throw failure("family count " + std::string(decimal(r.value).view()) +
                      " is too large: its 3n case numbers do not fit in 64 bits");
    return r.value;
}

std::int64_t read_case_size(reader& in, std::int64_t i)
{
    const reader::result r = in.next();
    if (r.what != reader::status::number)
        throw failure("cannot read the size of case " + std::string(decimal(i).view()) + ": " +
                      describe(r));
    return r.value;
}

void open(writer& out, const char* file)
{
    pending::claim(file);
    try {
        out.open(file);
    } catch (const failure&) {
        pending::disclaim(file);
        throw;
    }
}

void line(writer& out, std::int64_t v, std::string_view newline)
{
    out.put(decimal(v).view());
    out.put(newline);
}

void write_case(std::int64_t i, family f, reader& in, draws& d, writer& out,
                std::string_view newline)
{
    pending::name(i);
    // The file exists before its size is read, so an operator at a terminal
    // is asked for each size when its case comes up.
    open(out, pending::infile);
    const std::int64_t m = read_case_size(in, i);
    line(out, m, newline);
    write_values(f, m, d, out);
    out.close();

    open(out, pending::outfile);
    line(out, answer(f, m), newline);
    out.close();
    pending::done();
}

void generate(int input, std::string_view newline)
{
    reader in(input);
    const std::int64_t n = read_family_count(in);
    if (n <= 0)
        return;

    draws d;
    writer out;
    const family blocks[] = {family::constant, family::random, family::single_peak};
    std::int64_t i = 1;
    for (family f : blocks)
        for (std::int64_t k = 0; k < n; ++k, ++i)
            write_case(i, f, in, d, out, newline);
}

} // namespace

void run(int input, std::string_view newline)
{
    try {
        generate(input, newline);
    } catch (...) {
        // The writer is gone by now, so nothing holds the files open.
        pending::remove();
        throw;
    }
}

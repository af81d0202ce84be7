#include "run.hpp"

#include "chunks.hpp"
#include "digits.hpp"
#include "draws.hpp"
#include "failure.hpp"
#include "families.hpp"
#include "pending.hpp"
#include "reader.hpp"
#include "signals.hpp"
#include "writer.hpp"

#include <cstdint>
#include <limits>
#include <new>
#include <string>

namespace casegen {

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

// One step as an interruption sees it: either the file was opened and is
// the run's own, or whatever stands at the name is left alone.
void open(writer& out, const char* file)
{
    const interrupts_held held;
    pending::claim(file);
    try {
        out.open(file);
    } catch (...) {
        pending::disclaim(file);
        throw;
    }
    pending::track(file, out.handle());
}

// The writes come first, with the interruptions free; the close is one step
// with forgetting the handle, and with the case's completion after its last
// file.
void close(writer& out, const char* file, bool last)
{
    out.finish();
    const interrupts_held held;
    pending::untrack(file);
    out.close();
    if (last)
        pending::done();
}

void line(writer& out, std::int64_t v, std::string_view newline)
{
    out.put(decimal(v).view());
    out.put(newline);
}

void write_case(std::int64_t i, family f, reader& in, draws& d, writer& out,
                std::string_view newline, unsigned workers)
{
    pending::name(i);
    // The file exists before its size is read, so an operator at a terminal
    // is asked for each size when its case comes up.
    open(out, pending::infile);
    const std::int64_t m = read_case_size(in, i);
    line(out, m, newline);
    write_values(f, m, d, out, workers);
    close(out, pending::infile, false);

    open(out, pending::outfile);
    line(out, answer(f, m), newline);
    close(out, pending::outfile, true);
}

void generate(int input, std::string_view newline, writer& out)
{
    reader in(input);
    const std::int64_t n = read_family_count(in);
    if (n <= 0)
        return;

    std::int64_t i = 1;
    try {
        draws d;
        const unsigned workers = worker_count();
        const family blocks[] = {family::constant, family::random, family::single_peak};
        for (family f : blocks)
            for (std::int64_t k = 0; k < n; ++k, ++i)
                write_case(i, f, in, d, out, newline, workers);
    } catch (const std::bad_alloc&) {
        // A failure like any other; if even its message finds no memory,
        // main still reports it.
        throw failure("cannot write case " + std::string(decimal(i).view()) + ": out of memory");
    }
}

} // namespace

bool run(int input, std::string_view newline)
{
    // The writer's buffer is the largest block the run needs, and the first:
    // once it is there, so was the memory that the C++ runtime sets aside at
    // start to throw exceptions in, and every later failure can be thrown.
    writer out;
    if (!out.ready())
        return false;
    try {
        generate(input, newline, out);
    } catch (...) {
        // The file is closed with the step held and its handle forgotten
        // first, so that a handle that an interruption has closed itself is
        // never closed again.
        const interrupts_held held;
        pending::untrack(pending::infile);
        pending::untrack(pending::outfile);
        out.abandon();
        pending::remove();
        throw;
    }
    return true;
}

} // namespace casegen

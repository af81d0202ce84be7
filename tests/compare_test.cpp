// The line break that a comparison names where a file first differs.

#include "compare.hpp"
#include "scratch.hpp"

#include <algorithm>
#include <cstdint>
#include <gtest/gtest.h>
#include <set>
#include <string>

namespace {

using casegen::comparison;
using casegen::comparison_calls;
using casegen::read_calls;

// A file whose first difference is at the last byte of the first block
// that a comparison reads, so that the byte after it is not yet read, or
// (a doubled CR) at the first byte of the next, after the CR that ends it.
struct at_block_end {
    const char* name;
    std::string due;   // from there on, what the file should hold
    std::string holds; // and what it holds
    comparison::newline seen;
};

void PrintTo(const at_block_end& r, std::ostream* os) { *os << r.name; }

const at_block_end block_ends[] = {
    {"CrLfWhereLfIsDue", "\n3", "\r\n3", comparison::newline::crlf},
    {"LoneCr", "\n3", "\r3", comparison::newline::as_expected},
    {"CrAtTheEnd", "\n3", "\r", comparison::newline::as_expected},
    {"DoubledCr", "\r\n3", "\r\r3", comparison::newline::as_expected},
    {"LfWhereCrLfIsDue", "\r\n3", "\n3", comparison::newline::lf},
};

class LineBreakAtABlockEnd : public testing::TestWithParam<at_block_end> {};

TEST_P(LineBreakAtABlockEnd, IsNamedOnlyWhereTheFileHoldsIt)
{
    const at_block_end& r = GetParam();
    // The bytes before the difference fill the block but for one.
    const std::string before(comparison::capacity - 1, '7');
    const std::string due = before + r.due;
    const std::string holds = before + r.holds;
    const auto agreed = static_cast<std::uint64_t>(
        std::mismatch(due.begin(), due.end(), holds.begin(), holds.end()).first - due.begin());
    scratch dir;
    dir.write("f", holds);
    comparison c;
    c.open(dir.file("f").c_str());
    c.take(due.data(), due.size());
    const comparison::result got = c.finish();
    EXPECT_EQ(got.what, comparison::verdict::differs);
    EXPECT_EQ(got.byte, agreed + 1);
    EXPECT_EQ(got.seen, r.seen);
}

INSTANTIATE_TEST_SUITE_P(Rows, LineBreakAtABlockEnd, testing::ValuesIn(block_ends),
                         [](const auto& info) { return std::string(info.param.name); });

// The descriptors a comparison holds, through the calls it makes.
struct held {
    static inline std::set<int> open;
    static inline const read_calls real = comparison_calls;
    static int open_file(const char* name)
    {
        const int fd = real.open(name);
        if (fd >= 0)
            open.insert(fd);
        return fd;
    }
    static int close(int fd)
    {
        open.erase(fd);
        return real.close(fd);
    }
};

// A lane takes up a case after one that was stopped, or failed, with its
// file still open: the comparison closes it as it opens the next, so that a
// long check does not run out of descriptors.
struct left_open {
    const char* name;
    std::size_t taken; // of the file's bytes, before the case stopped
    const char* next;  // the file the lane opens then
};

void PrintTo(const left_open& r, std::ostream* os) { *os << r.name; }

const left_open lefts[] = {
    {"StoppedAtItsStart", 0, "g"},
    {"StoppedInItsMiddle", 3, "g"},
    {"StoppedThenMissing", 3, "none"},
};

class FileLeftOpen : public testing::TestWithParam<left_open> {};

TEST_P(FileLeftOpen, IsClosedByTheNextOpen)
{
    const left_open& r = GetParam();
    scratch dir;
    dir.write("f", "123456");
    dir.write("g", "7");
    const read_calls before = comparison_calls;
    comparison_calls = {held::open_file, before.read, held::close};
    held::open.clear();
    {
        comparison c;
        c.open(dir.file("f").c_str());
        c.take("123456", r.taken);
        c.open(dir.file(r.next).c_str());
        EXPECT_LE(held::open.size(), 1U);
        c.take("7", 1);
        (void)c.finish();
        EXPECT_TRUE(held::open.empty());
    }
    comparison_calls = before;
}

INSTANTIATE_TEST_SUITE_P(Rows, FileLeftOpen, testing::ValuesIn(lefts),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace

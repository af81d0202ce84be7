// The line break that a comparison names where a file first differs.

#include "compare.hpp"
#include "scratch.hpp"

#include <algorithm>
#include <cstdint>
#include <gtest/gtest.h>
#include <string>

namespace {

using casegen::comparison;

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

} // namespace

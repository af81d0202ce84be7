// The three families against the model, over sizes.

#include "families.hpp"

#include "draws.hpp"
#include "reference.hpp"
#include "same_bytes.hpp"
#include "scratch.hpp"
#include "seams.hpp"
#include "writer.hpp"

#include <cmath>
#include <gtest/gtest.h>
#include <string>
#include <tuple>
#include <vector>

namespace {

using namespace casegen;

reference::kind kind_of(family f)
{
    return f == family::constant ? reference::kind::constant
        : f == family::random    ? reference::kind::random
                                 : reference::kind::single_peak;
}

const std::vector<std::int64_t> edge_sizes = {1,  2,     3,     0,     -1,       -4,
                                              10, 32768, 32769, 40000, INT64_MIN};

// Sizes written in turn, one file each, from one draw sequence.
struct sizes_row {
    const char* name;
    family f;
    std::vector<std::int64_t> sizes;
};

void PrintTo(const sizes_row& r, std::ostream* os) { *os << r.name; }

// Large random cases, of many of the writer's blocks, and sizes above the
// largest combined draw, where the remainder is the draw.
const std::vector<std::int64_t> large_random = {600000, (1 << 21) - 1, (1 << 21) + 100003, 1,
                                                3309469};

const sizes_row rows[] = {
    {"ConstantAtTheEdges", family::constant, edge_sizes},
    // Enough copies to span several blocks of the writer.
    {"ConstantOverManyBlocks", family::constant, {300000}},
    {"RandomAtTheEdges", family::random, edge_sizes},
    // Divisors around powers of two and the largest combined draw, where a
    // reciprocal in place of the division would go wrong first.
    {"RandomDivisors",
     family::random,
     {7, 100, 65535, 65536, 65537, 1048575, 1048577, 2097152, 2097153, 3309467, 3309468, 3309469}},
    {"RandomLarge", family::random, large_random},
    {"SinglePeakAtTheEdges", family::single_peak, edge_sizes},
    {"SinglePeakRepeated", family::single_peak, {1, 1, 1, 3, 3, 3, 3, 3, 3, 1000000}},
};

class Families : public testing::TestWithParam<sizes_row> {};

TEST_P(Families, WriteTheValuesOfTheModelAndTakeTheirDraws)
{
    const sizes_row& r = GetParam();
    scratch dir;
    draws d;
    reference::generator g;
    draws skipped;
    file_out f;
    for (std::int64_t m : r.sizes) {
        SCOPED_TRACE("size " + std::to_string(m));
        f.open(dir.file("values"));
        write_values(r.f, m, d, f.out);
        f.close();
        ASSERT_TRUE(same_bytes(dir.read("values"), reference::values(kind_of(r.f), m, g)));
        // A case that is not written skips as many draws as this one took.
        skipped.skip(draws_taken(r.f, m));
        ASSERT_EQ(skipped.state(), d.state());
    }
    // The family took exactly its draws: the sequences are still in step.
    EXPECT_EQ(d.next(), g.next());
}

INSTANTIATE_TEST_SUITE_P(Sizes, Families, testing::ValuesIn(rows),
                         [](const auto& info) { return std::string(info.param.name); });

// A case's values in parts, as a check compares them on several lanes:
// together they are the values written whole, each starts where range_start
// says (the random family's, where its values have one digit), and the
// random family's start is near its mean.
struct parts_row {
    const char* name;
    family f;
    std::int64_t m;
    std::vector<std::int64_t> firsts; // where each part after the first starts
};

void PrintTo(const parts_row& r, std::ostream* os) { *os << r.name; }

const parts_row parts_rows[] = {
    {"Constant", family::constant, 300000, {1, 150000, 299999}},
    // The first draw, 41, marks index 42 of 1000: the peak before a part's
    // start, at it, and after it; of 3, it marks none (41 % 3 + 1 = 3).
    {"SinglePeak", family::single_peak, 1000, {1, 41, 42, 43, 999}},
    {"SinglePeakWithoutAPeak", family::single_peak, 3, {1, 2}},
    {"RandomOfOneDigit", family::random, 9, {1, 4, 8}},
    {"Random", family::random, 600000, {1, 32768, 200001, 599999}},
    {"RandomWithoutRemainder", family::random, 3309469, {1000, 1654734}},
};

class FamiliesInParts : public testing::TestWithParam<parts_row> {};

TEST_P(FamiliesInParts, MakeTheWholeAndStartWhereTheyShould)
{
    const parts_row& r = GetParam();
    scratch dir;
    file_out f;
    f.open(dir.file("whole"));
    draws d;
    const draws start = d;
    write_values(r.f, r.m, d, f.out);
    f.close();
    const std::string whole = dir.read("whole");
    std::vector<std::int64_t> firsts{0};
    firsts.insert(firsts.end(), r.firsts.begin(), r.firsts.end());
    firsts.push_back(r.m);
    std::string joined;
    for (std::size_t k = 0; k + 1 < firsts.size(); ++k) {
        SCOPED_TRACE("part from " + std::to_string(firsts[k]));
        if (r.f != family::random || r.m < 10)
            EXPECT_EQ(range_start(r.f, r.m, firsts[k], start), joined.size());
        else
            EXPECT_NEAR(mean_value_bytes(r.m) * static_cast<double>(firsts[k]),
                        static_cast<double>(joined.size()),
                        4096 + 8 * std::sqrt(static_cast<double>(firsts[k])));
        f.open(dir.file("part"));
        write_range(r.f, r.m, firsts[k], firsts[k + 1] - firsts[k], start, f.out);
        f.close();
        joined += dir.read("part");
    }
    EXPECT_TRUE(same_bytes(joined, whole));
}

INSTANTIATE_TEST_SUITE_P(Sizes, FamiliesInParts, testing::ValuesIn(parts_rows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SinglePeakFamily, OfThreeFollowsItsDraw)
{
    // The first draw is 41: 41 % 3 + 1 = 3, no index holds the peak. The second,
    // 18467, marks index 3 as well; the third, 6334, marks index 2.
    scratch dir;
    draws d;
    file_out f;
    std::vector<std::string> got;
    for (int k = 0; k < 3; ++k) {
        f.open(dir.file("values"));
        write_values(family::single_peak, 3, d, f.out);
        f.close();
        got.push_back(dir.read("values"));
    }
    EXPECT_EQ(got, (std::vector<std::string>{"2 2 2 ", "2 2 2 ", "2 2 3 "}));
}

// A sink that wants no byte from the start, as a check's comparison with a
// file that is missing; it counts what it is handed all the same.
struct unwanted_sink final : sink {
    std::size_t taken = 0;
    void take(const char* /*p*/, std::size_t n) override { taken += n; }
    bool wants_more() const override { return false; }
};

class FamiliesUnwanted
    : public testing::TestWithParam<std::tuple<family, std::int64_t, std::uint64_t>> {};

TEST_P(FamiliesUnwanted, MakeNothingButTakeTheirDraws)
{
    // Sizes that would take hours to make: for a sink that wants nothing,
    // none of it is made, and the draws are those of the case all the same.
    const auto [f, m, draws_taken] = GetParam();
    unwanted_sink to;
    writer out;
    out.start(to);
    draws d;
    write_values(f, m, d, out);
    out.finish();
    EXPECT_EQ(to.taken, 0u);
    draws expected;
    expected.skip(draws_taken);
    EXPECT_EQ(d.next(), expected.next());
}

constexpr std::int64_t largest = INT64_MAX;
constexpr std::int64_t large = std::int64_t{1} << 21;
constexpr auto twice = [](std::int64_t m) { return 2 * static_cast<std::uint64_t>(m); };

INSTANTIATE_TEST_SUITE_P(Sizes, FamiliesUnwanted,
                         testing::Values(std::tuple{family::constant, largest, std::uint64_t{0}},
                                         std::tuple{family::random, large, twice(large)},
                                         std::tuple{family::random, largest, twice(largest)},
                                         std::tuple{family::single_peak, largest,
                                                    std::uint64_t{1}}),
                         [](const auto& info) {
                             const family f = std::get<0>(info.param);
                             const std::int64_t m = std::get<1>(info.param);
                             return std::string(f == family::constant     ? "Constant"
                                                    : f == family::random ? "Random"
                                                                          : "SinglePeak") +
                                 (m == largest ? "Largest" : "Large");
                         });

TEST(RandomFamily, WritesWholeBlocksAtTheirMultiples)
{
    // Large random cases in turn, one file each, behind their size's line:
    // every write but a file's last is a whole block of the writer at a
    // multiple of its size, from a page's start, which a file system on disk
    // takes fastest; and the bytes are the model's.
    const replaced logged(writer_calls.write, write_log::write);
    scratch dir;
    draws d;
    reference::generator g;
    file_out f;
    for (std::int64_t m : {std::int64_t{1} << 21, std::int64_t{3000001}}) {
        SCOPED_TRACE("size " + std::to_string(m));
        write_log::clear();
        f.open(dir.file("values"));
        const std::string head = std::to_string(m) + "\n";
        f.out.put(head);
        write_values(family::random, m, d, f.out);
        f.close();
        ASSERT_TRUE(same_bytes(dir.read("values"),
                               head + reference::values(reference::kind::random, m, g)));
        const std::size_t last = write_log::sizes.size() - 1;
        ASSERT_GE(last, 10u);
        for (std::size_t w = 0; w < last; ++w) {
            EXPECT_EQ(write_log::at[w] % writer::block, 0u) << "write " << w;
            EXPECT_EQ(write_log::sizes[w], writer::block) << "write " << w;
            EXPECT_EQ(write_log::from[w] % writer::page, 0u) << "write " << w;
        }
    }
    EXPECT_EQ(d.next(), g.next());
}

} // namespace

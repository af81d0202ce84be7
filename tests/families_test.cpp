// The three families against the model, over sizes and worker counts.

#include "families.hpp"

#include "draws.hpp"
#include "reference.hpp"
#include "same_bytes.hpp"
#include "scratch.hpp"
#include "seams.hpp"
#include "writer.hpp"

#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <utility>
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
    unsigned workers;
};

void PrintTo(const sizes_row& r, std::ostream* os) { *os << r.name; }

// A large random case written by this thread alone, one large enough to be
// written in chunks from worker threads, and sizes above the largest
// combined draw, where the remainder is the draw: the bytes are those of the
// model whatever the worker count, also on a machine of one core.
const std::vector<std::int64_t> large_random = {600000, 4000000, 1, 3309469};

const sizes_row rows[] = {
    {"ConstantAtTheEdges", family::constant, edge_sizes, 2},
    // Enough copies to span several blocks of the writer.
    {"ConstantOverManyBlocks", family::constant, {300000}, 2},
    {"RandomAtTheEdges", family::random, edge_sizes, 2},
    // Divisors around powers of two and the largest combined draw, where a
    // reciprocal in place of the division would go wrong first.
    {"RandomDivisors",
     family::random,
     {7, 100, 65535, 65536, 65537, 1048575, 1048577, 2097152, 2097153, 3309467, 3309468, 3309469},
     2},
    {"RandomLargeAlone", family::random, large_random, 0},
    {"RandomLargeWithOneWorker", family::random, large_random, 1},
    {"RandomLargeWithTwoWorkers", family::random, large_random, 2},
    {"RandomLargeWithSevenWorkers", family::random, large_random, 7},
    {"SinglePeakAtTheEdges", family::single_peak, edge_sizes, 2},
    {"SinglePeakRepeated", family::single_peak, {1, 1, 1, 3, 3, 3, 3, 3, 3, 1000000}, 2},
};

class Families : public testing::TestWithParam<sizes_row> {};

TEST_P(Families, WriteTheValuesOfTheModelAndTakeTheirDraws)
{
    const sizes_row& r = GetParam();
    scratch dir;
    draws d;
    reference::generator g;
    writer out;
    for (std::int64_t m : r.sizes) {
        SCOPED_TRACE("size " + std::to_string(m));
        out.open(dir.file("values").c_str());
        write_values(r.f, m, d, out, r.workers, plain_start);
        out.close();
        ASSERT_TRUE(same_bytes(dir.read("values"), reference::values(kind_of(r.f), m, g)));
    }
    // The family took exactly its draws: the sequences are still in step.
    EXPECT_EQ(d.next(), g.next());
}

INSTANTIATE_TEST_SUITE_P(Sizes, Families, testing::ValuesIn(rows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SinglePeakFamily, OfThreeFollowsItsDraw)
{
    // The first draw is 41: 41 % 3 + 1 = 3, no index holds the peak. The second,
    // 18467, marks index 3 as well; the third, 6334, marks index 2.
    scratch dir;
    draws d;
    writer out;
    std::vector<std::string> got;
    for (int k = 0; k < 3; ++k) {
        out.open(dir.file("values").c_str());
        write_values(family::single_peak, 3, d, out, 0, plain_start);
        out.close();
        got.push_back(dir.read("values"));
    }
    EXPECT_EQ(got, (std::vector<std::string>{"2 2 2 ", "2 2 2 ", "2 2 3 "}));
}

} // namespace

// The random family's text, one value at a time and in lanes: every width
// the processor has gives the bytes of a plain model and of the one-value
// path, and the arithmetic under it is exact over every operand it can meet.

#include "avx2.hpp"
#include "avx512.hpp"
#include "digits.hpp"
#include "draws.hpp"
#include "random_text.hpp"
#include "reference.hpp"
#include "remainder.hpp"
#include "same_bytes.hpp"

#include <algorithm>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace casegen;

using lanes_width = random_text::lanes;

// Each width of this build is a row of its own, skipped where this
// processor lacks it, so that a run shows which paths it checked.
class RandomTextWidth : public testing::TestWithParam<lanes_width> {
protected:
    void SetUp() override
    {
        if (GetParam() > random_text::widest())
            GTEST_SKIP() << "this processor has no " << random_text::name(GetParam()) << " path";
    }
};

const char* name(lanes_width w) { return random_text::name(w); }

constexpr std::uint32_t max_combined = 32767 * 100 + 32767;

TEST_P(RandomTextWidth, WritesTheValuesOfTheModel)
{
    // Sizes where the remainder is hardest (around powers of two, the
    // largest combined draw, beyond it) and counts around the lane widths.
    const std::int64_t sizes[] = {1,       2,       3,        7,        10,      100,
                                  65535,   65536,   65537,    2097151,  2097152, 3309467,
                                  3309468, 3309469, 20000000, INT64_MAX};
    const std::int64_t counts[] = {0, 1, 7, 8, 9, 15, 16, 17, 31, 33, 4099};
    const lanes_width w = GetParam();
    for (std::int64_t m : sizes) {
        SCOPED_TRACE(std::string(name(w)) + " lanes, size " + std::to_string(m));
        const random_text text(m, w);
        draws d;
        reference::generator g;
        for (std::int64_t n : counts) {
            std::string expected;
            for (std::int64_t j = 0; j < n; ++j) {
                const int a = g.next();
                const int b = g.next();
                expected += std::to_string((a * 100 + b) % m + 1) + ' ';
            }
            std::vector<char> buf(static_cast<std::size_t>(n) * random_text::room);
            char* end = text.write(buf.data(), n, d);
            ASSERT_EQ(std::string(buf.data(), end), expected) << n << " values";
        }
        // Exactly two draws a value were taken.
        EXPECT_EQ(d.next(), g.next());
    }
}

INSTANTIATE_TEST_SUITE_P(Widths, RandomTextWidth, testing::ValuesIn(random_text::paths()),
                         [](const auto& info) { return std::string(name(info.param)); });

// The case sizes at every edge of the kernels' arithmetic: the small ones
// where the remainder is most of the value, both sides of each power of two
// (the remainder's shift changes there), the 16-bit quotients' limits, the
// largest combined draw and its neighbours (the remainder stops being
// taken), and sizes far beyond.
std::vector<std::int64_t> edge_sizes()
{
    std::vector<std::int64_t> all;
    for (std::int64_t m = 1; m <= 64; ++m)
        all.push_back(m);
    for (int k = 7; k <= 62; ++k)
        for (std::int64_t m : {(std::int64_t{1} << k) - 1, (std::int64_t{1} << k) + 1})
            all.push_back(m);
    for (std::int64_t m : {16389, 43699, 3309467, 3309468, 3309469, 20000000})
        all.push_back(m);
    all.push_back(INT64_MAX);
    std::sort(all.begin(), all.end());
    all.erase(std::unique(all.begin(), all.end()), all.end());
    return all;
}

// Tests of one path each, its width the first parameter: skipped where this
// processor lacks the path.
template <class Rest> class OnePath : public testing::TestWithParam<std::tuple<lanes_width, Rest>> {
protected:
    void SetUp() override
    {
        const lanes_width w = std::get<0>(this->GetParam());
        if (w > random_text::widest())
            GTEST_SKIP() << "this processor has no " << random_text::name(w) << " path";
    }
};

class LanesAgainstOne : public OnePath<std::int64_t> {};

TEST_P(LanesAgainstOne, WritesItsBytesAndTakesItsDraws)
{
    const auto [w, m] = GetParam();
    // Writes of every count up to two vectors and more, one after another,
    // so that each write starts at every position of a vector and ends at
    // every one; then writes of a whole chunk of the pipeline and of a
    // chunk less one, and of one more, from odd positions.
    std::vector<std::int64_t> counts;
    for (std::int64_t n = 0; n <= 35; ++n)
        counts.push_back(n);
    for (std::int64_t n : {65536, 65535, 65537})
        counts.push_back(n);
    const random_text lanes(m, w);
    const random_text one(m, lanes_width::one);
    draws dl;
    draws d1;
    for (std::int64_t n : counts) {
        std::vector<char> a(static_cast<std::size_t>(n) * random_text::room);
        std::vector<char> b(a.size());
        const std::string from_lanes(a.data(), lanes.write(a.data(), n, dl));
        const std::string from_one(b.data(), one.write(b.data(), n, d1));
        ASSERT_TRUE(same_bytes(from_lanes, from_one)) << n << " values";
        ASSERT_EQ(dl.state(), d1.state()) << n << " values";
    }
}

INSTANTIATE_TEST_SUITE_P(Edges, LanesAgainstOne,
                         testing::Combine(testing::ValuesIn(random_text::paths()),
                                          testing::ValuesIn(edge_sizes())),
                         [](const auto& info) {
                             return std::string(name(std::get<0>(info.param))) + "Size" +
                                 std::to_string(std::get<1>(info.param));
                         });

TEST(Remainder, IsExactAtEveryMultipleOfEverySize)
{
    // The quotient changes at c = q * m, so a wrong reciprocal shows first at
    // q * m - 1 or q * m: every size that meets a remainder, every q.
    for (std::uint32_t m = 1; m <= max_combined; ++m) {
        const casegen::remainder r(m);
        for (std::uint32_t c = m - 1; c <= max_combined; c += m) {
            if (r.of(c) != c % m || (c + 1 <= max_combined && r.of(c + 1) != (c + 1) % m)) {
                FAIL() << "c = " << c << ", m = " << m;
            }
        }
    }
}

TEST(Digits, ValueAndSpaceWritesEveryWidth)
{
    // Each width from 1 to 7 digits, at its smallest and largest number,
    // and a zero inside.
    for (std::uint32_t v : {1u, 9u, 10u, 99u, 100u, 999u, 1000u, 9999u, 10000u, 99999u, 100000u,
                            999999u, 1000000u, 1000001u, 3309468u, 9999999u}) {
        char buf[16] = {};
        const char* end = digits::value_and_space(buf, v);
        EXPECT_EQ(std::string(static_cast<const char*>(buf), end), std::to_string(v) + ' ');
    }
}

TEST(Digits, DecimalWritesEveryWidthAndBothEnds)
{
    std::vector<std::int64_t> all = {INT64_MIN, INT64_MAX, 0, -1};
    for (std::int64_t p = 1; p <= INT64_MAX / 10; p *= 10) {
        all.push_back(p);
        all.push_back(p * 10 - 1);
        all.push_back(-p);
    }
    for (std::int64_t v : all)
        EXPECT_EQ(decimal(v).view(), std::to_string(v));
}

TEST(Digits, DecimalCopiesHoldTheirOwnDigits)
{
    std::optional<decimal> first(std::in_place, 123456789);
    const decimal copy = *first;
    first.emplace(-7);
    EXPECT_EQ(copy.view(), "123456789");
}

#ifdef CASEGEN_X86_LANES

// The operands of the kernels' arithmetic, whole vectors of them: every
// remainder the random family can take (0 to the largest combined draw), or
// every second draw b beside first draws a at the edges of their digits.
struct operands {
    std::vector<std::uint32_t> a;
    std::vector<std::uint32_t> b;
};

operands every_remainder(std::uint32_t width)
{
    operands all;
    for (std::uint32_t r = 0; r <= max_combined; ++r)
        all.b.push_back(r);
    while (all.b.size() % width != 0)
        all.b.push_back(max_combined);
    return all;
}

operands every_second_draw(std::uint32_t width)
{
    operands all;
    for (std::uint32_t a : {0u, 1u, 9u, 10u, 99u, 100u, 999u, 1000u, 9999u, 10000u, 32767u})
        for (std::uint32_t b = 0; b <= 32767; ++b) {
            all.a.push_back(a);
            all.b.push_back(b);
        }
    while (all.b.size() % width != 0) {
        all.a.push_back(0);
        all.b.push_back(0);
    }
    return all;
}

std::string plain_text(const operands& x)
{
    std::string all;
    for (std::size_t k = 0; k < x.b.size(); ++k)
        all += std::to_string((x.a.empty() ? 0 : x.a[k] * 100) + x.b[k] + 1) + ' ';
    return all;
}

__attribute__((target("avx2"))) avx2::vec eight_at(const std::vector<std::uint32_t>& x,
                                                   std::size_t k)
{
    return {_mm256_loadu_si256(reinterpret_cast<const __m256i*>(x.data() + k))};
}

__attribute__((target("avx2"))) std::string eight_lanes(const operands& x)
{
    std::string all;
    std::vector<char> buf(8 * random_text::room);
    const avx2::factors f = avx2::small_factors();
    for (std::size_t k = 0; k < x.b.size(); k += 8) {
        const avx2::pairs v = x.a.empty() ? avx2::pairs_after(eight_at(x.b, k), f)
                                          : avx2::pairs_of(eight_at(x.a, k), eight_at(x.b, k), f);
        all.append(buf.data(), avx2::text(buf.data(), v, f));
    }
    return all;
}

__attribute__((target("avx512f,avx512bw,avx512vbmi,avx512vbmi2,popcnt"))) avx512::vec
sixteen_at(const std::vector<std::uint32_t>& x, std::size_t k)
{
    return {_mm512_loadu_si512(x.data() + k)};
}

__attribute__((target("avx512f,avx512bw,avx512vbmi,avx512vbmi2,popcnt"))) std::string
sixteen_lanes(const operands& x)
{
    std::string all;
    std::vector<char> buf(16 * random_text::room);
    const avx512::factors f = avx512::small_factors();
    for (std::size_t k = 0; k < x.b.size(); k += 16) {
        const avx512::pairs v = x.a.empty()
            ? avx512::pairs_after(sixteen_at(x.b, k), f)
            : avx512::pairs_of(sixteen_at(x.a, k), sixteen_at(x.b, k), f);
        all.append(buf.data(), avx512::text(buf.data(), v, f));
    }
    return all;
}

// Each width over each set of operands: the value less its 1, as a
// remainder gives it, or the two draws, where none is taken.
class LanesText : public OnePath<bool> {};

TEST_P(LanesText, OfEveryOperand)
{
    const auto [w, remainders] = GetParam();
    const auto width = w == lanes_width::eight ? 8u : 16u;
    const operands all = remainders ? every_remainder(width) : every_second_draw(width);
    const std::string text = w == lanes_width::eight ? eight_lanes(all) : sixteen_lanes(all);
    EXPECT_TRUE(same_bytes(text, plain_text(all)));
}

INSTANTIATE_TEST_SUITE_P(Widths, LanesText,
                         testing::Combine(testing::Values(lanes_width::eight, lanes_width::sixteen),
                                          testing::Bool()),
                         [](const auto& info) {
                             return std::string(name(std::get<0>(info.param))) +
                                 (std::get<1>(info.param) ? "EveryRemainder" : "EverySecondDraw");
                         });

#endif

} // namespace

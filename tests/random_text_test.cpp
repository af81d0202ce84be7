// The random family's text, one value at a time and in lanes: every width
// the processor has gives the bytes of a plain model and of the one-value
// path, and the arithmetic under it is exact over every operand it can meet.

#include "avx2.hpp"
#include "avx512.hpp"
#include "digits.hpp"
#include "draws.hpp"
#include "neon.hpp"
#include "random_text.hpp"
#include "reference.hpp"
#include "remainder.hpp"
#include "same_bytes.hpp"

#include <algorithm>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace casegen {
// A path by its name in a test's description.
void PrintTo(random_text::path p, std::ostream* os) { *os << random_text::name(p); }
} // namespace casegen

namespace {

using namespace casegen;

using text_path = random_text::path;

// Each width of this build is a row of its own, skipped where this
// processor lacks it, so that a run shows which paths it checked.
class RandomTextWidth : public testing::TestWithParam<text_path> {
protected:
    void SetUp() override
    {
        if (!random_text::supported(GetParam()))
            GTEST_SKIP() << "this processor has no " << random_text::name(GetParam()) << " path";
    }
};

const char* name(text_path w) { return random_text::name(w); }

constexpr std::uint32_t max_combined = draws::max_combined;
// The largest size that takes a remainder, and the two after it.
constexpr std::int64_t last_remainder = max_combined;

TEST_P(RandomTextWidth, WritesTheValuesOfTheModel)
{
    // Sizes where the remainder is hardest (around powers of two, the
    // largest combined draw, beyond it) and counts around the lane widths.
    constexpr std::int64_t top = last_remainder;
    const std::int64_t sizes[] = {1,       2,       3,        7,        10,      100,
                                  65535,   65536,   65537,    2097151,  2097152, top,
                                  top + 1, top + 2, 20000000, INT64_MAX};
    const std::int64_t counts[] = {0, 1, 7, 8, 9, 15, 16, 17, 31, 33, 4099};
    const text_path w = GetParam();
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
    for (std::int64_t m : {std::int64_t{16389}, std::int64_t{43699}, last_remainder,
                           last_remainder + 1, last_remainder + 2, std::int64_t{20000000}})
        all.push_back(m);
    all.push_back(INT64_MAX);
    std::sort(all.begin(), all.end());
    all.erase(std::unique(all.begin(), all.end()), all.end());
    return all;
}

// Tests of one path each, its width the first parameter: skipped where this
// processor lacks the path.
template <class Rest> class OnePath : public testing::TestWithParam<std::tuple<text_path, Rest>> {
protected:
    void SetUp() override
    {
        const text_path w = std::get<0>(this->GetParam());
        if (!random_text::supported(w))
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
    const random_text one(m, text_path::scalar);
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
                            999999u, 1000000u, 1000001u, max_combined + 1, 9999999u}) {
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

#ifdef CASEGEN_LANES

// The operands of the kernels' arithmetic, whole vectors of them: every
// remainder the random family can take (0 to the largest combined draw), or
// every second draw b beside first draws a at the edges of their digits.
struct operands {
    std::vector<std::uint32_t> a;
    std::vector<std::uint32_t> b;
};

operands every_remainder(std::size_t width)
{
    operands all;
    for (std::uint32_t r = 0; r <= max_combined; ++r)
        all.b.push_back(r);
    while (all.b.size() % width != 0)
        all.b.push_back(max_combined);
    return all;
}

operands every_second_draw(std::size_t width)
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

// Each lanes path's text of one vector, from its kernel's own header.
using vector_text = char* (*)(char*, const std::uint32_t*, const std::uint32_t*);
struct lanes_kernel {
    text_path path;
    vector_text text_of;
};
constexpr lanes_kernel lanes_kernels[] = {
#if defined(CASEGEN_X86_LANES)
    {text_path::avx2, avx2::text_of},
    {text_path::avx512, avx512::text_of},
#elif defined(CASEGEN_NEON_LANES)
    {text_path::neon, neon::text_of},
#endif
};

std::string lanes_text(text_path w, const operands& x)
{
    const auto* kernel = std::find_if(std::begin(lanes_kernels), std::end(lanes_kernels),
                                      [&](const lanes_kernel& k) { return k.path == w; });
    const std::size_t width = random_text::width(w);
    std::string all;
    std::vector<char> buf(width * random_text::room);
    for (std::size_t k = 0; k < x.b.size(); k += width)
        all.append(buf.data(),
                   kernel->text_of(buf.data(), x.a.empty() ? nullptr : &x.a[k], &x.b[k]));
    return all;
}

std::vector<text_path> lanes_paths()
{
    std::vector<text_path> all;
    for (const lanes_kernel& k : lanes_kernels)
        all.push_back(k.path);
    return all;
}

// Each lanes path over each set of operands: the value less its 1, as a
// remainder gives it, or the two draws, where none is taken.
class LanesText : public OnePath<bool> {};

TEST_P(LanesText, OfEveryOperand)
{
    const auto [w, remainders] = GetParam();
    const std::size_t width = random_text::width(w);
    const operands all = remainders ? every_remainder(width) : every_second_draw(width);
    EXPECT_TRUE(same_bytes(lanes_text(w, all), plain_text(all)));
}

INSTANTIATE_TEST_SUITE_P(Widths, LanesText,
                         testing::Combine(testing::ValuesIn(lanes_paths()), testing::Bool()),
                         [](const auto& info) {
                             return std::string(name(std::get<0>(info.param))) +
                                 (std::get<1>(info.param) ? "EveryRemainder" : "EverySecondDraw");
                         });

#endif

} // namespace

// The random family's text, one value at a time and in lanes: every width
// the processor has gives the bytes of a plain model, and the arithmetic
// under it is exact over every operand it can meet.

#include "avx2.hpp"
#include "avx512.hpp"
#include "digits.hpp"
#include "draws.hpp"
#include "random_text.hpp"
#include "reference.hpp"
#include "remainder.hpp"
#include "same_bytes.hpp"

#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace casegen;

using lanes_width = random_text::lanes;

// The widths of this build: one alone where it is not for x86-64.
#ifdef CASEGEN_LANES
const lanes_width widths[] = {lanes_width::one, lanes_width::eight, lanes_width::sixteen};

const char* name(lanes_width w)
{
    return w == lanes_width::one ? "one" : w == lanes_width::eight ? "eight" : "sixteen";
}
#else
const lanes_width widths[] = {lanes_width::one};

const char* name(lanes_width /*w*/) { return "one"; }
#endif

// Each width is a row of its own, skipped where this processor lacks it, so
// that a run shows which paths it checked.
class RandomTextWidth : public testing::TestWithParam<lanes_width> {
protected:
    void SetUp() override
    {
        if (GetParam() > random_text::widest())
            GTEST_SKIP() << "this processor has no "
                         << (std::string(name(GetParam())) == "eight" ? "AVX2"
                                                                      : "AVX-512 (F, BW, VBMI2)");
    }
};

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

INSTANTIATE_TEST_SUITE_P(Widths, RandomTextWidth, testing::ValuesIn(widths),
                         [](const auto& info) { return std::string(name(info.param)); });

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

#ifdef CASEGEN_LANES

// Every value the random family can write, from 1 to the largest combined
// draw plus 1, in groups of `width`; the last group's spare lanes repeat the
// last value.
std::vector<std::uint32_t> every_value(std::uint32_t width)
{
    const std::uint32_t last = max_combined + 1;
    std::vector<std::uint32_t> all;
    for (std::uint32_t x = 1; x <= last; x += width)
        for (std::uint32_t k = 0; k < width; ++k)
            all.push_back(x + k <= last ? x + k : last);
    return all;
}

std::string plain_text(const std::vector<std::uint32_t>& values)
{
    std::string all;
    for (std::uint32_t v : values)
        all += std::to_string(v) + ' ';
    return all;
}

__attribute__((target("avx2"))) std::string eight_lanes(const std::vector<std::uint32_t>& values)
{
    std::string all;
    std::vector<char> buf(8 * random_text::room);
    for (std::size_t x = 0; x < values.size(); x += 8) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(values.data() + x));
        const avx2::vec r{_mm256_sub_epi32(v, _mm256_set1_epi32(1))};
        all.append(buf.data(), avx2::text(buf.data(), avx2::pairs_after(r)));
    }
    return all;
}

__attribute__((target("avx512f,avx512bw,avx512vbmi,avx512vbmi2,popcnt"))) std::string
sixteen_lanes(const std::vector<std::uint32_t>& values)
{
    std::string all;
    std::vector<char> buf(16 * random_text::room);
    for (std::size_t x = 0; x < values.size(); x += 16) {
        const avx512::vec r{
            _mm512_sub_epi32(_mm512_loadu_si512(values.data() + x), _mm512_set1_epi32(1))};
        all.append(buf.data(), avx512::text(buf.data(), avx512::pairs_after(r)));
    }
    return all;
}

class LanesText : public RandomTextWidth {};

TEST_P(LanesText, OfEveryValue)
{
    const auto width = GetParam() == lanes_width::eight ? 8u : 16u;
    const std::vector<std::uint32_t> all = every_value(width);
    EXPECT_TRUE(same_bytes(width == 8 ? eight_lanes(all) : sixteen_lanes(all), plain_text(all)));
}

INSTANTIATE_TEST_SUITE_P(Widths, LanesText,
                         testing::Values(lanes_width::eight, lanes_width::sixteen),
                         [](const auto& info) { return std::string(name(info.param)); });

#endif

} // namespace

#include "random_text.hpp"

#include "digits.hpp"
#include "draws.hpp"
#include "lanes.hpp"

namespace casegen {

namespace {

// The largest combined draw: 32767 * 100 + 32767.
constexpr std::uint32_t max_combined = draws::max * 100u + draws::max;

} // namespace

random_text::lanes random_text::widest()
{
#ifdef CASEGEN_LANES
    static const lanes best = [] {
        __builtin_cpu_init();
        if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
            __builtin_cpu_supports("avx512vbmi2") && __builtin_cpu_supports("popcnt"))
            return lanes::sixteen;
        if (__builtin_cpu_supports("avx2"))
            return lanes::eight;
        return lanes::one;
    }();
    return best;
#else
    return lanes::one;
#endif
}

random_text::random_text(std::int64_t m, lanes width)
    : reduced_(m <= static_cast<std::int64_t>(max_combined)),
      mod_(reduced_ ? static_cast<std::uint32_t>(m) : 1), width_(width)
{
}

char* random_text::write(char* p, std::int64_t n, draws& d) const
{
    switch (width_) {
    case lanes::sixteen:
        return write_sixteen(p, n, d);
    case lanes::eight:
        return write_eight(p, n, d);
    case lanes::one:
        break;
    }
    return write_one(p, n, d);
}

char* random_text::write_one(char* p, std::int64_t n, draws& d) const
{
    for (std::int64_t j = 0; j < n; ++j) {
        std::uint32_t a = 0;
        std::uint32_t b = 0;
        d.next_two(a, b);
        const std::uint32_t c = a * 100 + b;
        p = digits::forward(p, (reduced_ ? mod_.of(c) : c) + 1);
        *p++ = ' ';
    }
    return p;
}

#ifdef CASEGEN_LANES

// Eight streams of the sequence, stream k at values k, 8 + k, 16 + k, ...:
// their steps are independent, so that eight values are made at once where
// one chain of draws would make them one after another.
__attribute__((target("avx2"))) char* random_text::write_eight(char* p, std::int64_t n,
                                                               draws& d) const
{
    using namespace ::casegen::lanes::eight;
    alignas(32) std::uint32_t start[8];
    for (std::uint64_t k = 0; k < 8; ++k)
        start[k] = draws::ahead(2 * k).apply(d.state());
    constexpr draw_step next = draws::ahead(16);
    __m256i s = _mm256_load_si256(reinterpret_cast<const __m256i*>(start));
    const __m256i inverse = all(mod_.inverse());
    const __m128i shift = _mm_cvtsi32_si128(static_cast<int>(mod_.shift()));
    const __m256i m = all(mod_.divisor());

    std::int64_t j = 0;
    for (; j + 8 <= n; j += 8) {
        const __m256i first = _mm256_add_epi32(_mm256_mullo_epi32(s, all(draws::one.multiplier)),
                                               all(draws::one.increment));
        const __m256i second = _mm256_add_epi32(_mm256_mullo_epi32(s, all(draws::two.multiplier)),
                                                all(draws::two.increment));
        s = _mm256_add_epi32(_mm256_mullo_epi32(s, all(next.multiplier)), all(next.increment));
        const __m256i a = _mm256_and_si256(_mm256_srli_epi32(first, 16), all(0x7FFF));
        const __m256i b = _mm256_and_si256(_mm256_srli_epi32(second, 16), all(0x7FFF));
        __m256i c = _mm256_add_epi32(_mm256_mullo_epi32(a, all(100)), b);
        if (reduced_)
            c = _mm256_sub_epi32(c, _mm256_mullo_epi32(quotient(c, inverse, shift), m));
        p = text(p, _mm256_add_epi32(c, all(1)));
    }
    d.skip(2 * static_cast<std::uint64_t>(j));
    return write_one(p, n - j, d);
}

// As write_eight, with sixteen streams.
__attribute__((target("avx512f,avx512bw,avx512vbmi2,popcnt"))) char*
random_text::write_sixteen(char* p, std::int64_t n, draws& d) const
{
    using namespace ::casegen::lanes::sixteen;
    alignas(64) std::uint32_t start[16];
    for (std::uint64_t k = 0; k < 16; ++k)
        start[k] = draws::ahead(2 * k).apply(d.state());
    constexpr draw_step next = draws::ahead(32);
    __m512i s = _mm512_load_si512(start);
    const __m512i inverse = all(mod_.inverse());
    const __m128i shift = _mm_cvtsi32_si128(static_cast<int>(mod_.shift()));
    const __m512i m = all(mod_.divisor());

    std::int64_t j = 0;
    for (; j + 16 <= n; j += 16) {
        const __m512i first = _mm512_add_epi32(_mm512_mullo_epi32(s, all(draws::one.multiplier)),
                                               all(draws::one.increment));
        const __m512i second = _mm512_add_epi32(_mm512_mullo_epi32(s, all(draws::two.multiplier)),
                                                all(draws::two.increment));
        s = _mm512_add_epi32(_mm512_mullo_epi32(s, all(next.multiplier)), all(next.increment));
        const __m512i a = _mm512_and_si512(_mm512_srli_epi32(first, 16), all(0x7FFF));
        const __m512i b = _mm512_and_si512(_mm512_srli_epi32(second, 16), all(0x7FFF));
        __m512i c = _mm512_add_epi32(_mm512_mullo_epi32(a, all(100)), b);
        if (reduced_)
            c = _mm512_sub_epi32(c, _mm512_mullo_epi32(quotient(c, inverse, shift), m));
        p = text(p, _mm512_add_epi32(c, all(1)));
    }
    d.skip(2 * static_cast<std::uint64_t>(j));
    return write_one(p, n - j, d);
}

#else

char* random_text::write_eight(char* p, std::int64_t n, draws& d) const
{
    return write_one(p, n, d);
}

char* random_text::write_sixteen(char* p, std::int64_t n, draws& d) const
{
    return write_one(p, n, d);
}

#endif

} // namespace casegen

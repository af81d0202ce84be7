// The random family's kernel for AVX2: eight values at a time.

#pragma once

#include "lanes.hpp"

#ifdef CASEGEN_LANES

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

namespace casegen::avx2 {

struct vec {
    static constexpr std::size_t width = 8;
    __m256i v;
};

CASEGEN_INLINE vec all(std::uint32_t x) { return {_mm256_set1_epi32(static_cast<int>(x))}; }
CASEGEN_INLINE vec all16(short x) { return {_mm256_set1_epi16(x)}; }
CASEGEN_INLINE vec load(const std::uint32_t* p)
{
    return {_mm256_load_si256(reinterpret_cast<const __m256i*>(p))};
}
CASEGEN_INLINE vec operator+(vec a, vec b) { return {_mm256_add_epi32(a.v, b.v)}; }
CASEGEN_INLINE vec operator-(vec a, vec b) { return {_mm256_sub_epi32(a.v, b.v)}; }
CASEGEN_INLINE vec operator*(vec a, vec b) { return {_mm256_mullo_epi32(a.v, b.v)}; }
CASEGEN_INLINE vec operator&(vec a, vec b) { return {_mm256_and_si256(a.v, b.v)}; }
CASEGEN_INLINE vec operator|(vec a, vec b) { return {_mm256_or_si256(a.v, b.v)}; }
template <int n> CASEGEN_INLINE vec shift_right(vec a) { return {_mm256_srli_epi32(a.v, n)}; }
template <int n> CASEGEN_INLINE vec shift_left(vec a) { return {_mm256_slli_epi32(a.v, n)}; }
template <int n> CASEGEN_INLINE vec shift_right64(vec a) { return {_mm256_srli_epi64(a.v, n)}; }
template <int n> CASEGEN_INLINE vec shift_left64(vec a) { return {_mm256_slli_epi64(a.v, n)}; }
CASEGEN_INLINE vec shift_right64(vec a, __m128i n) { return {_mm256_srl_epi64(a.v, n)}; }
CASEGEN_INLINE vec mul_even(vec a, vec b) { return {_mm256_mul_epu32(a.v, b.v)}; }
CASEGEN_INLINE vec blend_odd(vec even, vec odd)
{
    return {_mm256_blend_epi32(even.v, odd.v, 0xAA)};
}
CASEGEN_INLINE vec sub16(vec a, vec b) { return {_mm256_sub_epi16(a.v, b.v)}; }
CASEGEN_INLINE vec mullo16(vec a, vec b) { return {_mm256_mullo_epi16(a.v, b.v)}; }
CASEGEN_INLINE vec mulhi16(vec a, vec b) { return {_mm256_mulhi_epu16(a.v, b.v)}; }
template <int n> CASEGEN_INLINE vec shift_left16(vec a) { return {_mm256_slli_epi16(a.v, n)}; }

#include "lanes.inc"

// Each value is stored as a whole 8-byte word, whose padding the next
// value's text overwrites.
CASEGEN_INLINE char* text(char* p, vec v)
{
    const digit_halves d = digits_of(v);
    __m256i width = _mm256_set1_epi32(1);
    for (std::uint32_t below : {9u, 99u, 999u, 9999u, 99999u, 999999u})
        width = _mm256_sub_epi32(width, _mm256_cmpgt_epi32(v.v, all(below).v));
    // Eight digits of each value in a 64-bit lane, lanes 0 1 4 5 and then
    // 2 3 6 7; the leading zeros shift out and a space follows the last digit.
    const __m256i zero = _mm256_setzero_si256();
    const __m256i eight = _mm256_set1_epi64x(8);
    const __m256i space = _mm256_set1_epi64x(' ');
    const __m256i words[2] = {_mm256_unpacklo_epi32(d.high.v, d.low.v),
                              _mm256_unpackhi_epi32(d.high.v, d.low.v)};
    const __m256i widths[2] = {_mm256_unpacklo_epi32(width, zero),
                               _mm256_unpackhi_epi32(width, zero)};
    alignas(32) std::uint64_t w[8];
    alignas(32) std::uint64_t n[8];
    for (std::size_t k = 0; k < 2; ++k) {
        const __m256i lead = _mm256_slli_epi64(_mm256_sub_epi64(eight, widths[k]), 3);
        const __m256i tail = _mm256_sllv_epi64(space, _mm256_slli_epi64(widths[k], 3));
        _mm256_store_si256(reinterpret_cast<__m256i*>(w + 4 * k),
                           _mm256_or_si256(_mm256_srlv_epi64(words[k], lead), tail));
        _mm256_store_si256(reinterpret_cast<__m256i*>(n + 4 * k),
                           _mm256_add_epi64(widths[k], _mm256_set1_epi64x(1)));
    }
    for (int k : {0, 1, 4, 5, 2, 3, 6, 7}) {
        std::memcpy(p, &w[k], 8);
        p += n[k];
    }
    return p;
}

} // namespace casegen::avx2

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#endif

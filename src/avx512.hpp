// The random family's kernel for AVX-512 (F, BW, VBMI2): sixteen values at a
// time.

#pragma once

#include "lanes.hpp"

#ifdef CASEGEN_LANES

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx512f,avx512bw,avx512vbmi2,popcnt"))),       \
                             apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx512f,avx512bw,avx512vbmi2,popcnt")
// See lanes.hpp: GCC 12 warns of its own headers' undefined vectors here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace casegen::avx512 {

struct vec {
    static constexpr std::size_t width = 16;
    __m512i v;
};

CASEGEN_INLINE vec all(std::uint32_t x) { return {_mm512_set1_epi32(static_cast<int>(x))}; }
CASEGEN_INLINE vec all16(short x) { return {_mm512_set1_epi16(x)}; }
CASEGEN_INLINE vec load(const std::uint32_t* p) { return {_mm512_load_si512(p)}; }
CASEGEN_INLINE vec operator+(vec a, vec b) { return {_mm512_add_epi32(a.v, b.v)}; }
CASEGEN_INLINE vec operator-(vec a, vec b) { return {_mm512_sub_epi32(a.v, b.v)}; }
CASEGEN_INLINE vec operator*(vec a, vec b) { return {_mm512_mullo_epi32(a.v, b.v)}; }
CASEGEN_INLINE vec operator&(vec a, vec b) { return {_mm512_and_si512(a.v, b.v)}; }
CASEGEN_INLINE vec operator|(vec a, vec b) { return {_mm512_or_si512(a.v, b.v)}; }
template <int n> CASEGEN_INLINE vec shift_right(vec a) { return {_mm512_srli_epi32(a.v, n)}; }
template <int n> CASEGEN_INLINE vec shift_left(vec a) { return {_mm512_slli_epi32(a.v, n)}; }
template <int n> CASEGEN_INLINE vec shift_right64(vec a) { return {_mm512_srli_epi64(a.v, n)}; }
template <int n> CASEGEN_INLINE vec shift_left64(vec a) { return {_mm512_slli_epi64(a.v, n)}; }
CASEGEN_INLINE vec shift_right64(vec a, __m128i n) { return {_mm512_srl_epi64(a.v, n)}; }
CASEGEN_INLINE vec mul_even(vec a, vec b) { return {_mm512_mul_epu32(a.v, b.v)}; }
CASEGEN_INLINE vec blend_odd(vec even, vec odd)
{
    return {_mm512_mask_blend_epi32(0xAAAA, even.v, odd.v)};
}
CASEGEN_INLINE vec sub16(vec a, vec b) { return {_mm512_sub_epi16(a.v, b.v)}; }
CASEGEN_INLINE vec mullo16(vec a, vec b) { return {_mm512_mullo_epi16(a.v, b.v)}; }
CASEGEN_INLINE vec mulhi16(vec a, vec b) { return {_mm512_mulhi_epu16(a.v, b.v)}; }
template <int n> CASEGEN_INLINE vec shift_left16(vec a) { return {_mm512_slli_epi16(a.v, n)}; }

#include "lanes.inc"

// The texts packed together by a byte compress: 64 bytes are stored for
// every eight values, within the 8 bytes a value that the caller reserves.
CASEGEN_INLINE char* text(char* p, vec v)
{
    const digit_halves d = digits_of(v);
    // Values 0 to 7, then 8 to 15, as eight digits in each 64-bit lane; the
    // top digit is always 0 (the values stay below 10^7) and makes room for
    // the space.
    const __m512i halves[2] = {
        _mm512_set_epi32(23, 7, 22, 6, 21, 5, 20, 4, 19, 3, 18, 2, 17, 1, 16, 0),
        _mm512_set_epi32(31, 15, 30, 14, 29, 13, 28, 12, 27, 11, 26, 10, 25, 9, 24, 8)};
    for (const __m512i& half : halves) {
        const __m512i words = _mm512_or_si512(
            _mm512_srli_epi64(_mm512_permutex2var_epi32(d.high.v, half, d.low.v), 8),
            _mm512_set1_epi64(std::int64_t{' '} << 56));
        // Each value keeps its bytes from its first digit that is not 0 on.
        auto keep =
            static_cast<std::uint64_t>(_mm512_cmpneq_epi8_mask(words, _mm512_set1_epi8('0')));
        keep |= (keep << 1) & 0xFEFEFEFEFEFEFEFEull;
        keep |= (keep << 2) & 0xFCFCFCFCFCFCFCFCull;
        keep |= (keep << 4) & 0xF0F0F0F0F0F0F0F0ull;
        _mm512_storeu_si512(p, _mm512_maskz_compress_epi8(keep, words));
        p += _mm_popcnt_u64(keep);
    }
    return p;
}

} // namespace casegen::avx512

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC diagnostic pop
#pragma GCC pop_options
#endif

#endif

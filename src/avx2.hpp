// The random family's kernel for AVX2: eight values at a time.

#pragma once

#include "lanes.hpp"

#ifdef CASEGEN_X86_LANES

#define CASEGEN_TARGET "avx2"
#include "kernel_begin.hpp"

namespace casegen::avx2 {

struct vec {
    static constexpr std::size_t width = 8;
    __m256i v;
};

// Bytes the kernel may store a value past the start of its text: each is
// stored as a whole 8-byte word.
constexpr std::size_t room = 8;

CASEGEN_INLINE vec all(std::uint32_t x) { return {_mm256_set1_epi32(static_cast<int>(x))}; }
CASEGEN_INLINE vec all16(std::uint16_t x) { return {_mm256_set1_epi16(static_cast<short>(x))}; }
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
template <int n> CASEGEN_INLINE vec shift_right16(vec a) { return {_mm256_srli_epi16(a.v, n)}; }
template <int n> CASEGEN_INLINE vec shift_right64(vec a) { return {_mm256_srli_epi64(a.v, n)}; }
template <int n> CASEGEN_INLINE vec shift_left64(vec a) { return {_mm256_slli_epi64(a.v, n)}; }
using shift_count = __m128i;
CASEGEN_INLINE shift_count count(int n) { return _mm_cvtsi32_si128(n); }
CASEGEN_INLINE vec shift_right64(vec a, shift_count n) { return {_mm256_srl_epi64(a.v, n)}; }
CASEGEN_INLINE vec mul_even(vec a, vec b) { return {_mm256_mul_epu32(a.v, b.v)}; }
CASEGEN_INLINE vec blend_odd(vec even, vec odd)
{
    return {_mm256_blend_epi32(even.v, odd.v, 0xAA)};
}
// The 16-bit halves multiplied, and each lane's two products added.
CASEGEN_INLINE vec madd16(vec a, vec b) { return {_mm256_madd_epi16(a.v, b.v)}; }
CASEGEN_INLINE vec mullo16(vec a, vec b) { return {_mm256_mullo_epi16(a.v, b.v)}; }
CASEGEN_INLINE vec mulhi16(vec a, vec b) { return {_mm256_mulhi_epu16(a.v, b.v)}; }
// The vector as it is, hidden from the compiler: a multiply by a constant
// kept opaque stays one multiply, where the compiler would make it four
// shifts and adds.
CASEGEN_INLINE vec opaque(vec a)
{
    __asm__("" : "+x"(a.v));
    return a;
}
// Single-precision arithmetic on the lanes' bits.
CASEGEN_INLINE vec to_float(vec a) { return {_mm256_castps_si256(_mm256_cvtepi32_ps(a.v))}; }
CASEGEN_INLINE vec float_add(vec a, float b)
{
    return {_mm256_castps_si256(_mm256_add_ps(_mm256_castsi256_ps(a.v), _mm256_set1_ps(b)))};
}
CASEGEN_INLINE vec float_mul(vec a, float b)
{
    return {_mm256_castps_si256(_mm256_mul_ps(_mm256_castsi256_ps(a.v), _mm256_set1_ps(b)))};
}
CASEGEN_INLINE vec truncate(vec a) { return {_mm256_cvttps_epi32(_mm256_castsi256_ps(a.v))}; }

#include "lanes_vector.inc"
static_assert(lanes_vector<vec>, "the kernel has every operation it asks for");

#include "lanes.inc"

using word_lanes = std::uint64_t __attribute__((vector_size(32)));
#include "word_text.inc"

// Numbers below 128 in 16-bit lanes to two characters, tens first: the
// tens by a multiply ((x * 6554) >> 16 is x / 10 below 16389), where
// AVX-512 looks them up with a byte permute that AVX2 lacks.
CASEGEN_INLINE __m256i pair_text(__m256i x, __m256i ten)
{
    const __m256i tens = _mm256_mulhi_epu16(x, _mm256_set1_epi16(6554));
    const __m256i ones = _mm256_sub_epi16(x, _mm256_mullo_epi16(tens, ten));
    return _mm256_or_si256(_mm256_or_si256(tens, _mm256_slli_epi16(ones, 8)),
                           _mm256_set1_epi16(0x3030));
}

// word_order in each 128-bit half, as the byte shuffle takes it, loaded
// whole as one constant: a broadcast of the 16-byte table in its place made
// the loop slower.
struct both_halves {
    alignas(32) std::int8_t bytes[32];
    constexpr both_halves() : bytes()
    {
        for (std::size_t k = 0; k < 32; ++k)
            bytes[k] = word_order[k % 16];
    }
};
inline constexpr both_halves word_orders;

// Each value is stored as a whole 8-byte word, its leading zeros shifted
// out, whose padding the next value's text overwrites.
CASEGEN_INLINE char* text(char* p, pairs v, const factors& f)
{
    const __m256i low = pair_text(v.low.v, f.ten16.v);
    const __m256i high = pair_text(v.high.v, f.ten16.v);
    // A value's 64-bit lane, put in order by word_order with room for the
    // space: lanes 0 1 4 5 in the first vector, 2 3 6 7 in the second.
    const __m256i order = _mm256_load_si256(reinterpret_cast<const __m256i*>(word_orders.bytes));
    const __m256i space = _mm256_set1_epi64x(std::int64_t{' '} << 56);
    const __m256i words[2] = {_mm256_unpacklo_epi32(low, high), _mm256_unpackhi_epi32(low, high)};
    alignas(32) std::uint64_t w[8];
    __m256i lengths[2];
    for (std::size_t k = 0; k < 2; ++k) {
        const __m256i text = _mm256_or_si256(_mm256_shuffle_epi8(words[k], order), space);
        // The leading '0' bytes, each FF: their sum of 1s is their count.
        // (A builtin cast: std::bit_cast, a template, would be compiled
        // outside the region.)
        const __m256i lead =
            __builtin_bit_cast(__m256i,
                               leading_zeros(__builtin_bit_cast(
                                   word_lanes, _mm256_cmpeq_epi8(text, _mm256_set1_epi8('0')))));
        const __m256i zeros =
            _mm256_sad_epu8(_mm256_and_si256(lead, _mm256_set1_epi8(1)), _mm256_setzero_si256());
        _mm256_store_si256(reinterpret_cast<__m256i*>(w + 4 * k),
                           _mm256_srlv_epi64(text, _mm256_slli_epi64(zeros, 3)));
        lengths[k] = _mm256_sub_epi64(_mm256_set1_epi64x(8), zeros);
    }
    // The eight lengths as bytes, in value order, four to a 32-bit word: a
    // multiply by 0x01010101 makes each byte the sum of the lengths up to
    // it, where the next value starts, so that no store waits on an
    // addition for each value before it.
    const __m256i gather =
        _mm256_setr_epi8(0, 8, 4, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 8, 4, 12,
                         -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m256i packed =
        _mm256_shuffle_epi8(_mm256_or_si256(lengths[0], _mm256_slli_epi64(lengths[1], 32)), gather);
    const std::uint32_t fours[2] = {static_cast<std::uint32_t>(_mm256_cvtsi256_si32(packed)),
                                    static_cast<std::uint32_t>(_mm256_extract_epi32(packed, 4))};
    constexpr int from[2][4] = {{0, 1, 4, 5}, {2, 3, 6, 7}};
    for (std::size_t h = 0; h < 2; ++h) {
        const std::uint32_t ends = fours[h] * 0x01010101U;
        std::memcpy(p, &w[from[h][0]], 8);
        for (std::size_t k = 1; k < 4; ++k)
            std::memcpy(p + ((ends >> (8 * (k - 1))) & 0xFF), &w[from[h][k]], 8);
        p += ends >> 24;
    }
    return p;
}

} // namespace casegen::avx2

#include "kernel_end.hpp"

#endif

// The random family's kernel for AVX-512 (F, BW, VBMI, VBMI2): sixteen values
// at a time.

#pragma once

#include "lanes.hpp"

#ifdef CASEGEN_X86_LANES

#define CASEGEN_TARGET "avx512f,avx512bw,avx512vbmi,avx512vbmi2,popcnt"
#include "kernel_begin.hpp"

namespace casegen::avx512 {

struct vec {
    static constexpr std::size_t width = 16;
    __m512i v;
};

// Bytes the kernel may store a value past the start of its text: 64 for
// every eight values.
constexpr std::size_t room = 8;

CASEGEN_INLINE vec all(std::uint32_t x) { return {_mm512_set1_epi32(static_cast<int>(x))}; }
CASEGEN_INLINE vec all16(std::uint16_t x) { return {_mm512_set1_epi16(static_cast<short>(x))}; }
CASEGEN_INLINE vec load(const std::uint32_t* p) { return {_mm512_load_si512(p)}; }
CASEGEN_INLINE vec operator+(vec a, vec b) { return {_mm512_add_epi32(a.v, b.v)}; }
CASEGEN_INLINE vec operator-(vec a, vec b) { return {_mm512_sub_epi32(a.v, b.v)}; }
CASEGEN_INLINE vec operator*(vec a, vec b) { return {_mm512_mullo_epi32(a.v, b.v)}; }
CASEGEN_INLINE vec operator&(vec a, vec b) { return {_mm512_and_si512(a.v, b.v)}; }
CASEGEN_INLINE vec operator|(vec a, vec b) { return {_mm512_or_si512(a.v, b.v)}; }
template <int n> CASEGEN_INLINE vec shift_right(vec a) { return {_mm512_srli_epi32(a.v, n)}; }
template <int n> CASEGEN_INLINE vec shift_left(vec a) { return {_mm512_slli_epi32(a.v, n)}; }
template <int n> CASEGEN_INLINE vec shift_right16(vec a) { return {_mm512_srli_epi16(a.v, n)}; }
template <int n> CASEGEN_INLINE vec shift_right64(vec a) { return {_mm512_srli_epi64(a.v, n)}; }
template <int n> CASEGEN_INLINE vec shift_left64(vec a) { return {_mm512_slli_epi64(a.v, n)}; }
using shift_count = __m128i;
CASEGEN_INLINE shift_count count(int n) { return _mm_cvtsi32_si128(n); }
CASEGEN_INLINE vec shift_right64(vec a, shift_count n) { return {_mm512_srl_epi64(a.v, n)}; }
CASEGEN_INLINE vec mul_even(vec a, vec b) { return {_mm512_mul_epu32(a.v, b.v)}; }
CASEGEN_INLINE vec blend_odd(vec even, vec odd)
{
    return {_mm512_mask_blend_epi32(0xAAAA, even.v, odd.v)};
}
// The 16-bit halves multiplied, and each lane's two products added.
CASEGEN_INLINE vec madd16(vec a, vec b) { return {_mm512_madd_epi16(a.v, b.v)}; }
CASEGEN_INLINE vec mullo16(vec a, vec b) { return {_mm512_mullo_epi16(a.v, b.v)}; }
CASEGEN_INLINE vec mulhi16(vec a, vec b) { return {_mm512_mulhi_epu16(a.v, b.v)}; }
// The vector as it is, hidden from the compiler: a multiply by a constant
// kept opaque stays one multiply, where the compiler would make it four
// shifts and adds.
CASEGEN_INLINE vec opaque(vec a)
{
    __asm__("" : "+v"(a.v));
    return a;
}
// Single-precision arithmetic on the lanes' bits.
CASEGEN_INLINE vec to_float(vec a) { return {_mm512_castps_si512(_mm512_cvtepi32_ps(a.v))}; }
CASEGEN_INLINE vec float_add(vec a, float b)
{
    return {_mm512_castps_si512(_mm512_add_ps(_mm512_castsi512_ps(a.v), _mm512_set1_ps(b)))};
}
CASEGEN_INLINE vec float_mul(vec a, float b)
{
    return {_mm512_castps_si512(_mm512_mul_ps(_mm512_castsi512_ps(a.v), _mm512_set1_ps(b)))};
}
CASEGEN_INLINE vec truncate(vec a) { return {_mm512_cvttps_epi32(_mm512_castsi512_ps(a.v))}; }

#include "lanes_vector.inc"
static_assert(lanes_vector<vec>, "the kernel has every operation it asks for");

#include "lanes.inc"

// The characters of every number below 128 that split() makes: the tens
// and the ones of a pair below 100, and for 100 + d the space and d.
struct digit_tables {
    alignas(64) char tens[128];
    alignas(64) char ones[128];
    constexpr digit_tables() : tens(), ones()
    {
        for (int x = 0; x < 128; ++x) {
            tens[x] = static_cast<char>(x < 100 ? '0' + x / 10 : ' ');
            ones[x] = static_cast<char>('0' + (x < 100 ? x % 10 : x - 100));
        }
    }
};
inline constexpr digit_tables tables;

// Where each byte of eight values' texts comes from, among the 64 bytes of
// the tens (0 to 63) and of the ones (64 to 127): value k's pairs stand at
// 4k to 4k + 3, as p1, p0, p2 and d3; its eight bytes are d3, p2, p1, p0,
// each tens then ones, and the space.
struct order_table {
    alignas(64) char bytes[2][64];
    constexpr order_table() : bytes()
    {
        constexpr int from[8] = {64 + 3, 2, 64 + 2, 0, 64 + 0, 1, 64 + 1, 3};
        for (int half = 0; half < 2; ++half)
            for (int k = 0; k < 8; ++k)
                for (int b = 0; b < 8; ++b)
                    bytes[half][8 * k + b] = static_cast<char>(from[b] + 4 * (8 * half + k));
    }
};
inline constexpr order_table order;

// Stores the bytes of each of eight values' texts from its first that is
// not '0' on, and returns their end.
CASEGEN_INLINE char* significant(char* p, __m512i words)
{
#if defined(__x86_64__)
    // Every byte's top bit is set (the space), so x - that byte borrows from
    // nothing beyond it: K - x is the negation of each byte, and x | -x sets
    // the bits from the lowest set one up.
    const auto x =
        static_cast<std::uint64_t>(_mm512_cmpneq_epi8_mask(words, _mm512_set1_epi8('0')));
    const std::uint64_t keep = x | (0x0101010101010100ULL - x);
    _mm512_storeu_si512(p, _mm512_maskz_compress_epi8(keep, words));
    return p + __builtin_popcountll(keep);
#else
    // A 32-bit build holds a 64-bit mask in no register of its own, and
    // computing on it would take it through memory in halves, a stall each
    // time: the same x | -x is made in the vectors, each value's bytes one
    // 64-bit lane, from y, which is 0 in the '0' bytes alone, and the mask
    // goes straight to its register.
    const __m512i y = _mm512_xor_si512(words, _mm512_set1_epi8('0'));
    const __mmask64 keep =
        _mm512_movepi8_mask(_mm512_or_si512(y, _mm512_sub_epi64(_mm512_setzero_si512(), y)));
    _mm512_storeu_si512(p, _mm512_maskz_compress_epi8(keep, words));
    // Its bits counted 32 at a time, the low half shifted out of the mask and
    // back: cast to 32 bits as it is, the mask too would go through memory.
    const auto low = static_cast<__mmask32>(_kshiftri_mask64(_kshiftli_mask64(keep, 32), 32));
    const auto high = static_cast<__mmask32>(_kshiftri_mask64(keep, 32));
    return p + __builtin_popcount(_cvtmask32_u32(low)) + __builtin_popcount(_cvtmask32_u32(high));
#endif
}

// Two byte permutes look up the pairs' characters; one more for every
// eight values puts them in order with the space, and a byte compress
// drops the leading zeros: 64 bytes are stored for every eight values.
CASEGEN_INLINE char* text(char* p, pairs v, const factors& /*f*/)
{
    const __m512i index = _mm512_or_si512(v.low.v, _mm512_slli_epi32(v.high.v, 8));
    const __m512i tens = _mm512_permutex2var_epi8(_mm512_load_si512(tables.tens), index,
                                                  _mm512_load_si512(tables.tens + 64));
    const __m512i ones = _mm512_permutex2var_epi8(_mm512_load_si512(tables.ones), index,
                                                  _mm512_load_si512(tables.ones + 64));
    for (const auto& from : order.bytes) {
        const __m512i words = _mm512_permutex2var_epi8(tens, _mm512_load_si512(from), ones);
        p = significant(p, words);
    }
    return p;
}

} // namespace casegen::avx512

#include "kernel_end.hpp"

#endif

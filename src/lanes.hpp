#pragma once

// Eight or sixteen values at a time, for the random family's text: x86-64
// only, and each set of functions only called where the processor has its
// instructions (the build targets any x86-64, so the functions carry their
// instruction sets themselves). The 32-bit Windows build and other
// processors use the scalar path.
//
// The quotients are those of remainder.hpp, its multiply and shift taken
// lane by lane: the 64-bit products of 32-bit lanes come from two
// multiplies, one for the even lanes and one for the odd.

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define CASEGEN_LANES 1

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>

// GCC 12's own AVX-512 headers start some results from an undefined vector,
// which its flow analysis then reports, where the lanes inline them, as used
// uninitialized: that warning is off for those headers and the lanes alone.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <immintrin.h>

namespace casegen::lanes {

#define CASEGEN_AVX2 __attribute__((target("avx2"), always_inline)) inline
#define CASEGEN_AVX512                                                                             \
    __attribute__((target("avx512f,avx512bw,avx512vbmi2,popcnt"), always_inline)) inline

// Magic numbers of the text, each exact for the numbers it meets:
// (x * 6871948) >> 36 is x / 10000 for every x below 2^22 (remainder.hpp),
// (x * 5243) >> 19 is x / 100 below 43699, and (x * 6554) >> 16 is x / 10
// below 16389.
constexpr std::uint32_t by_10000 = 6871948;
constexpr int by_10000_shift = 36;

namespace eight {

CASEGEN_AVX2 __m256i all(std::uint32_t v) { return _mm256_set1_epi32(static_cast<int>(v)); }

// x / m in each lane, for the inverse and the shift of remainder.hpp.
CASEGEN_AVX2 __m256i quotient(__m256i x, __m256i inverse, __m128i shift)
{
    const __m256i even = _mm256_srl_epi64(_mm256_mul_epu32(x, inverse), shift);
    const __m256i odd =
        _mm256_srl_epi64(_mm256_mul_epu32(_mm256_srli_epi64(x, 32), inverse), shift);
    return _mm256_blend_epi32(even, _mm256_slli_epi64(odd, 32), 0xAA);
}

// Numbers below 100 in 16-bit lanes to their two ASCII digits, tens first.
CASEGEN_AVX2 __m256i pair_digits(__m256i x)
{
    const __m256i tens = _mm256_mulhi_epu16(x, _mm256_set1_epi16(6554));
    const __m256i ones = _mm256_sub_epi16(x, _mm256_mullo_epi16(tens, _mm256_set1_epi16(10)));
    return _mm256_or_si256(_mm256_or_si256(tens, _mm256_slli_epi16(ones, 8)),
                           _mm256_set1_epi16(0x3030));
}

// Writes the text of eight values from 1 to 9999999 at p, in lane order,
// each its digits and a space, and returns the end. Each value is stored as
// a whole 8-byte word, whose padding the next value's text overwrites, so it
// may touch up to 8 bytes past its text; the caller reserves 8 bytes a value.
CASEGEN_AVX2 char* text(char* p, __m256i v)
{
    const __m256i hundred = all(100);
    const __m256i high = quotient(v, all(by_10000), _mm_cvtsi32_si128(by_10000_shift));
    const __m256i low = _mm256_sub_epi32(v, _mm256_mullo_epi32(high, all(10000)));
    const __m256i h1 = _mm256_srli_epi32(_mm256_mullo_epi32(high, all(5243)), 19);
    const __m256i h0 = _mm256_sub_epi32(high, _mm256_mullo_epi32(h1, hundred));
    const __m256i l1 = _mm256_srli_epi32(_mm256_mullo_epi32(low, all(5243)), 19);
    const __m256i l0 = _mm256_sub_epi32(low, _mm256_mullo_epi32(l1, hundred));
    const __m256i hd = pair_digits(_mm256_or_si256(h1, _mm256_slli_epi32(h0, 16)));
    const __m256i ld = pair_digits(_mm256_or_si256(l1, _mm256_slli_epi32(l0, 16)));
    __m256i width = all(1);
    for (std::uint32_t below : {9u, 99u, 999u, 9999u, 99999u, 999999u})
        width = _mm256_sub_epi32(width, _mm256_cmpgt_epi32(v, all(below)));
    // Eight digits of each value in a 64-bit lane, lanes 0 1 4 5 and then
    // 2 3 6 7; the leading zeros shift out and a space follows the last digit.
    const __m256i zero = _mm256_setzero_si256();
    const __m256i eight = _mm256_set1_epi64x(8);
    const __m256i space = _mm256_set1_epi64x(' ');
    const __m256i words[2] = {_mm256_unpacklo_epi32(hd, ld), _mm256_unpackhi_epi32(hd, ld)};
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

} // namespace eight

namespace sixteen {

CASEGEN_AVX512 __m512i all(std::uint32_t v) { return _mm512_set1_epi32(static_cast<int>(v)); }

CASEGEN_AVX512 __m512i quotient(__m512i x, __m512i inverse, __m128i shift)
{
    const __m512i even = _mm512_srl_epi64(_mm512_mul_epu32(x, inverse), shift);
    const __m512i odd =
        _mm512_srl_epi64(_mm512_mul_epu32(_mm512_srli_epi64(x, 32), inverse), shift);
    return _mm512_mask_blend_epi32(0xAAAA, even, _mm512_slli_epi64(odd, 32));
}

CASEGEN_AVX512 __m512i pair_digits(__m512i x)
{
    const __m512i tens = _mm512_mulhi_epu16(x, _mm512_set1_epi16(6554));
    const __m512i ones = _mm512_sub_epi16(x, _mm512_mullo_epi16(tens, _mm512_set1_epi16(10)));
    return _mm512_or_si512(_mm512_or_si512(tens, _mm512_slli_epi16(ones, 8)),
                           _mm512_set1_epi16(0x3030));
}

// As eight::text, for sixteen values, with the texts packed together by a
// byte compress: 64 bytes are stored for every eight values, within the
// 8 bytes a value that the caller reserves.
CASEGEN_AVX512 char* text(char* p, __m512i v)
{
    const __m512i hundred = all(100);
    const __m512i high = quotient(v, all(by_10000), _mm_cvtsi32_si128(by_10000_shift));
    const __m512i low = _mm512_sub_epi32(v, _mm512_mullo_epi32(high, all(10000)));
    const __m512i h1 = _mm512_srli_epi32(_mm512_mullo_epi32(high, all(5243)), 19);
    const __m512i h0 = _mm512_sub_epi32(high, _mm512_mullo_epi32(h1, hundred));
    const __m512i l1 = _mm512_srli_epi32(_mm512_mullo_epi32(low, all(5243)), 19);
    const __m512i l0 = _mm512_sub_epi32(low, _mm512_mullo_epi32(l1, hundred));
    const __m512i hd = pair_digits(_mm512_or_si512(h1, _mm512_slli_epi32(h0, 16)));
    const __m512i ld = pair_digits(_mm512_or_si512(l1, _mm512_slli_epi32(l0, 16)));
    // Values 0 to 7, then 8 to 15, as eight digits in each 64-bit lane; the
    // top digit is always 0 (the values stay below 10^7) and makes room for
    // the space.
    const __m512i halves[2] = {
        _mm512_set_epi32(23, 7, 22, 6, 21, 5, 20, 4, 19, 3, 18, 2, 17, 1, 16, 0),
        _mm512_set_epi32(31, 15, 30, 14, 29, 13, 28, 12, 27, 11, 26, 10, 25, 9, 24, 8)};
    for (const __m512i& half : halves) {
        const __m512i words =
            _mm512_or_si512(_mm512_srli_epi64(_mm512_permutex2var_epi32(hd, half, ld), 8),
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

} // namespace sixteen

#undef CASEGEN_AVX2
#undef CASEGEN_AVX512

} // namespace casegen::lanes

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#endif

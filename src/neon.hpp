// The random family's kernel for arm64's Advanced SIMD: four values at a
// time.

#pragma once

#include "lanes.hpp"

#ifdef CASEGEN_NEON_LANES

// Every arm64 processor has Advanced SIMD: the region names no target.
#include "kernel_begin.hpp"

namespace casegen::neon {

struct vec {
    static constexpr std::size_t width = 4;
    uint32x4_t v;
};

// Bytes the kernel may store a value past the start of its text: each is
// stored as a whole 8-byte word.
constexpr std::size_t room = 8;

CASEGEN_INLINE uint16x8_t as16(vec a) { return vreinterpretq_u16_u32(a.v); }
CASEGEN_INLINE uint64x2_t as64(vec a) { return vreinterpretq_u64_u32(a.v); }
CASEGEN_INLINE vec of16(uint16x8_t a) { return {vreinterpretq_u32_u16(a)}; }
CASEGEN_INLINE vec of64(uint64x2_t a) { return {vreinterpretq_u32_u64(a)}; }

CASEGEN_INLINE vec all(std::uint32_t x) { return {vdupq_n_u32(x)}; }
CASEGEN_INLINE vec all16(std::uint16_t x) { return of16(vdupq_n_u16(x)); }
CASEGEN_INLINE vec load(const std::uint32_t* p) { return {vld1q_u32(p)}; }
CASEGEN_INLINE vec operator+(vec a, vec b) { return {vaddq_u32(a.v, b.v)}; }
CASEGEN_INLINE vec operator-(vec a, vec b) { return {vsubq_u32(a.v, b.v)}; }
CASEGEN_INLINE vec operator*(vec a, vec b) { return {vmulq_u32(a.v, b.v)}; }
CASEGEN_INLINE vec operator&(vec a, vec b) { return {vandq_u32(a.v, b.v)}; }
CASEGEN_INLINE vec operator|(vec a, vec b) { return {vorrq_u32(a.v, b.v)}; }
template <int n> CASEGEN_INLINE vec shift_right(vec a) { return {vshrq_n_u32(a.v, n)}; }
template <int n> CASEGEN_INLINE vec shift_left(vec a) { return {vshlq_n_u32(a.v, n)}; }
template <int n> CASEGEN_INLINE vec shift_right16(vec a) { return of16(vshrq_n_u16(as16(a), n)); }
template <int n> CASEGEN_INLINE vec shift_right64(vec a) { return of64(vshrq_n_u64(as64(a), n)); }
template <int n> CASEGEN_INLINE vec shift_left64(vec a) { return of64(vshlq_n_u64(as64(a), n)); }
// A shift by a count in a register goes left by a signed amount: the count
// is held negated.
using shift_count = int64x2_t;
CASEGEN_INLINE shift_count count(int n) { return vdupq_n_s64(-static_cast<std::int64_t>(n)); }
CASEGEN_INLINE vec shift_right64(vec a, shift_count n) { return of64(vshlq_u64(as64(a), n)); }
// The products of the even lanes: their low halves narrowed to two lanes,
// then one widening multiply (three instructions where x86 has one).
CASEGEN_INLINE vec mul_even(vec a, vec b)
{
    return of64(vmull_u32(vmovn_u64(as64(a)), vmovn_u64(as64(b))));
}
CASEGEN_INLINE vec blend_odd(vec even, vec odd)
{
    const uint32x4_t odd_lanes = vreinterpretq_u32_u64(vdupq_n_u64(0xFFFFFFFF00000000ULL));
    return {vbslq_u32(odd_lanes, odd.v, even.v)};
}
// The signed products of the 16-bit halves, each lane's two summed: two
// widening multiplies and a pairwise add (three instructions where x86 has
// one).
CASEGEN_INLINE vec madd16(vec a, vec b)
{
    const int16x8_t x = vreinterpretq_s16_u32(a.v);
    const int16x8_t y = vreinterpretq_s16_u32(b.v);
    const int32x4_t low = vmull_s16(vget_low_s16(x), vget_low_s16(y));
    const int32x4_t high = vmull_high_s16(x, y);
    return {vreinterpretq_u32_s32(vpaddq_s32(low, high))};
}
CASEGEN_INLINE vec mullo16(vec a, vec b) { return of16(vmulq_u16(as16(a), as16(b))); }
// The high halves of the 32-bit products, gathered from two widening
// multiplies (three instructions where x86 has one).
CASEGEN_INLINE vec mulhi16(vec a, vec b)
{
    const uint32x4_t low = vmull_u16(vget_low_u16(as16(a)), vget_low_u16(as16(b)));
    const uint32x4_t high = vmull_high_u16(as16(a), as16(b));
    return of16(vuzp2q_u16(vreinterpretq_u16_u32(low), vreinterpretq_u16_u32(high)));
}
// The vector as it is, hidden from the compiler: a multiply by a constant
// kept opaque stays one multiply.
CASEGEN_INLINE vec opaque(vec a)
{
    __asm__("" : "+w"(a.v));
    return a;
}
// Single-precision arithmetic on the lanes' bits, converted and truncated
// as x86 does it.
CASEGEN_INLINE vec to_float(vec a)
{
    return {vreinterpretq_u32_f32(vcvtq_f32_s32(vreinterpretq_s32_u32(a.v)))};
}
CASEGEN_INLINE vec float_add(vec a, float b)
{
    return {vreinterpretq_u32_f32(vaddq_f32(vreinterpretq_f32_u32(a.v), vdupq_n_f32(b)))};
}
CASEGEN_INLINE vec float_mul(vec a, float b)
{
    return {vreinterpretq_u32_f32(vmulq_f32(vreinterpretq_f32_u32(a.v), vdupq_n_f32(b)))};
}
CASEGEN_INLINE vec truncate(vec a)
{
    return {vreinterpretq_u32_s32(vcvtq_s32_f32(vreinterpretq_f32_u32(a.v)))};
}

#include "lanes_vector.inc"
static_assert(lanes_vector<vec>, "the kernel has every operation it asks for");

#include "lanes.inc"

using word_lanes = uint64x2_t;
#include "word_text.inc"

// Numbers below 128 in 16-bit lanes to two characters, tens first: the
// tens by a low multiply and a shift ((x * 103) >> 10 is x / 10 below
// 179), two instructions where a high-half multiply takes three here.
CASEGEN_INLINE uint16x8_t pair_text(vec v, vec ten)
{
    const uint16x8_t x = as16(v);
    const uint16x8_t tens = vshrq_n_u16(vmulq_u16(x, vdupq_n_u16(103)), 10);
    const uint16x8_t ones = vmlsq_u16(x, tens, as16(ten));
    return vorrq_u16(vsliq_n_u16(tens, ones, 8), vdupq_n_u16(0x3030));
}

// As on AVX2: each value's 64-bit lane, put in order by word_order with
// room for the space, its leading zeros shifted out, is stored as a whole
// word, its padding overwritten by the next value's text.
CASEGEN_INLINE char* text(char* p, pairs v, const factors& f)
{
    const uint32x4_t low = vreinterpretq_u32_u16(pair_text(v.low, f.ten16));
    const uint32x4_t high = vreinterpretq_u32_u16(pair_text(v.high, f.ten16));
    const uint8x16_t order = vreinterpretq_u8_s8(vld1q_s8(word_order));
    const uint64x2_t space = vdupq_n_u64(std::uint64_t{' '} << 56);
    const uint32x4_t words[2] = {vzip1q_u32(low, high), vzip2q_u32(low, high)};
    alignas(16) std::uint64_t w[4];
    alignas(16) std::uint64_t zeros[4];
    for (std::size_t k = 0; k < 2; ++k) {
        const uint64x2_t text = vorrq_u64(
            vreinterpretq_u64_u8(vqtbl1q_u8(vreinterpretq_u8_u32(words[k]), order)), space);
        // The leading '0' bytes, each FF: their 8s summed by pairwise adds
        // are the shift in bits (where AVX2 has one sum of absolute
        // differences).
        const uint64x2_t lead = leading_zeros(
            vreinterpretq_u64_u8(vceqq_u8(vreinterpretq_u8_u64(text), vdupq_n_u8('0'))));
        const uint64x2_t bits = vpaddlq_u32(
            vpaddlq_u16(vpaddlq_u8(vandq_u8(vreinterpretq_u8_u64(lead), vdupq_n_u8(8)))));
        vst1q_u64(w + 2 * k, vshlq_u64(text, vnegq_s64(vreinterpretq_s64_u64(bits))));
        vst1q_u64(zeros + 2 * k, bits);
    }
    for (std::size_t k = 0; k < 4; ++k) {
        std::memcpy(p, &w[k], 8);
        p += 8 - (zeros[k] >> 3);
    }
    return p;
}

} // namespace casegen::neon

#include "kernel_end.hpp"

#endif

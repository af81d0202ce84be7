// Several values at a time, for the random family's text: the kernel
// (lanes.inc) is written once over a small vector type, whose operations
// lanes_vector.inc lists, and compiled once for each instruction set, in a
// namespace of its own and between kernel_begin.hpp and kernel_end.hpp,
// which compile it for that instruction set. On x86, 32-bit or
// 64-bit, that is AVX2 and AVX-512 (avx2.hpp, avx512.hpp), each called only
// where the processor has its instructions, since the build targets any x86;
// on arm64 it is Advanced SIMD (neon.hpp), which every arm64 processor has.
// Other processors have the one-value path alone.

#pragma once

#if defined(__GNUC__) || defined(__clang__)
#if defined(__x86_64__) || defined(__i386__)
#define CASEGEN_X86_LANES 1
#elif defined(__aarch64__)
#define CASEGEN_NEON_LANES 1
#endif
#endif

#if defined(CASEGEN_X86_LANES) || defined(CASEGEN_NEON_LANES)
#define CASEGEN_LANES 1

#include "draws.hpp"
#include "remainder.hpp"

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#ifdef CASEGEN_X86_LANES
// GCC 12's own AVX-512 headers start some results from an undefined vector,
// which its flow analysis then reports, where the kernel inlines them, as
// used uninitialized: that warning is off for those headers and the kernels
// alone (kernel_begin.hpp turns it off in each region too).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <immintrin.h>

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#else
#include <arm_neon.h>
#endif

// The kernels' small functions are inlined into their callers, whatever
// the compiler's estimate, as the intrinsics they wrap are.
#define CASEGEN_INLINE inline __attribute__((always_inline))

#endif

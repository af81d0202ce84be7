// Several values at a time, for the random family's text, on x86-64 alone:
// the kernel (lanes.inc) is written once over a small vector type and
// compiled once for each instruction set, in a namespace of its own
// (avx2.hpp, avx512.hpp); each is called only where the processor has its
// instructions, since the build targets any x86-64. Other processors and the
// 32-bit Windows build have the one-value path alone.

#pragma once

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define CASEGEN_LANES 1

#include "draws.hpp"
#include "remainder.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>

// GCC 12's own AVX-512 headers start some results from an undefined vector,
// which its flow analysis then reports, where the kernel inlines them, as
// used uninitialized: that warning is off for those headers and the kernels
// alone (each instruction set's header turns it off for its own code too).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <immintrin.h>

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// The kernels' small functions are inlined into their callers, whatever
// the compiler's estimate, as the intrinsics they wrap are.
#define CASEGEN_INLINE inline __attribute__((always_inline))

#endif

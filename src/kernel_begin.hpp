// Opens the region that compiles a kernel for one instruction set: the
// target that CASEGEN_TARGET names (as GCC and clang spell it, "avx2"), or,
// where the includer defines none, the build's own. kernel_end.hpp closes
// it. Included once in each instruction set's header, hence no guard.
//
// No header is included inside a region, only the kernel's own text (the
// .inc files, which include nothing): everything a kernel uses is included
// before its region begins. A header included inside would compile its
// inline functions for that instruction set, and the linker, keeping one
// copy of each, could keep that one for every caller, which would then run
// those instructions on a processor that lacks them.

#if defined(CASEGEN_IN_KERNEL)
#error "kernel regions do not nest: kernel_end.hpp closes the one open"
#endif
#define CASEGEN_IN_KERNEL 1

#define CASEGEN_PRAGMA(...) _Pragma(#__VA_ARGS__)

#if defined(CASEGEN_TARGET)
#if defined(__clang__)
#define CASEGEN_TARGET_REGION(features)                                                            \
    CASEGEN_PRAGMA(clang attribute push(__attribute__((target(features))), apply_to = function))
CASEGEN_TARGET_REGION(CASEGEN_TARGET)
#undef CASEGEN_TARGET_REGION
#else
#define CASEGEN_TARGET_REGION(features) CASEGEN_PRAGMA(GCC target(features))
#pragma GCC push_options
CASEGEN_TARGET_REGION(CASEGEN_TARGET)
#undef CASEGEN_TARGET_REGION
// GCC 12's AVX-512 headers start some results from an undefined vector,
// which its flow analysis then reports, where a kernel inlines them, as used
// uninitialized (see lanes.hpp): one rule for every region.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#endif

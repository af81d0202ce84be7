// Closes the region that kernel_begin.hpp opened.

#if !defined(CASEGEN_IN_KERNEL)
#error "kernel_end.hpp closes a region that kernel_begin.hpp opened"
#endif
#undef CASEGEN_IN_KERNEL

#if defined(CASEGEN_TARGET)
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC diagnostic pop
#pragma GCC pop_options
#endif
#undef CASEGEN_TARGET
#endif

#undef CASEGEN_PRAGMA

// Preloaded under casegen, a write() that takes every byte at once: the
// whole program with its writes made free, the floor of its time on one
// core.

#include <cstddef>
#include <sys/types.h>

extern "C" ssize_t write(int /*fd*/, const void* /*buf*/, std::size_t n)
{
    return static_cast<ssize_t>(n);
}

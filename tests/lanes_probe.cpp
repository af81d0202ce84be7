// Prints the path of the random family that casegen takes here (scalar,
// neon, avx2 or avx512, as CASEGEN_FORCE_IMPLEMENTATION names them), so that
// a test run under an emulated processor, or with a path forced, can check
// that it runs the path it names.

#include "random_text.hpp"

#include <cstdio>
#include <exception>

int main()
{
    try {
        return std::puts(casegen::random_text::name(casegen::random_text::chosen())) < 0 ? 1 : 0;
    } catch (const std::exception& e) {
        (void)std::fprintf(stderr, "lanes_probe: %s\n", e.what());
        return 1;
    }
}

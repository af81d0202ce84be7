// Prints the path of the random family that casegen takes here (scalar,
// neon, avx2 or avx512, as CASEGEN_FORCE_IMPLEMENTATION names them), so that
// a test run under an emulated processor, or with a path forced, can check
// that it runs the path it names; with --paths, the paths of this build
// instead, narrowest first.

#include "random_text.hpp"

#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

int main(int argc, char** argv)
{
    using casegen::random_text;
    try {
        std::string line;
        if (argc > 1 && std::strcmp(argv[1], "--paths") == 0) {
            for (random_text::path w : random_text::paths())
                line.append(line.empty() ? "" : " ").append(random_text::name(w));
        } else {
            line = random_text::name(random_text::chosen());
        }
        return std::puts(line.c_str()) < 0 ? 1 : 0;
    } catch (const std::exception& e) {
        (void)std::fprintf(stderr, "lanes_probe: %s\n", e.what());
        return 1;
    }
}

// Prints the path of the random family that casegen takes on this processor
// (one, eight or sixteen lanes), so that a test run under an emulated
// processor can check that it runs the path it names.

#include "random_text.hpp"

#include <cstdio>

int main()
{
    using casegen::random_text;
    const random_text::lanes w = random_text::widest();
    const char* name = w == random_text::lanes::sixteen ? "sixteen"
        : w == random_text::lanes::eight                ? "eight"
                                                        : "one";
    return std::puts(name) < 0 ? 1 : 0;
}

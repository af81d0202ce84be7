// Prints the cores casegen may use here, so that a test started under a
// narrowed affinity (taskset, start /affinity) can check that they are the
// affinity's, not the machine's.

#include "system.hpp"

#include <cstdio>

int main() { return std::printf("%u\n", casegen::sys::usable_cores()) < 0 ? 1 : 0; }

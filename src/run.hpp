#pragma once

#include <string_view>

namespace casegen {

// The generation run: reads the family count and the case sizes from the
// descriptor `input` and writes every case's input and answer file into the
// working directory, each line ended with `newline`. Throws failure. False,
// with nothing read or written, when there is not the memory to start, nor
// perhaps to throw a failure.
bool run(int input, std::string_view newline);

} // namespace casegen

#pragma once

#include <string_view>

// The generation run: reads the family count and the case sizes from the
// descriptor `input` and writes every case's input and answer file into the
// working directory, each line ended with `newline`. Throws failure.
void run(int input, std::string_view newline);

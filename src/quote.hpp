// Text from the input or the command line, quoted for a message.

#pragma once

#include <string>
#include <string_view>

namespace casegen {

// The text in single quotes, each byte outside printable ASCII as a
// backslash and three octal digits, and a backslash or a quote behind a
// backslash: one line, with no byte that a terminal acts on, and every byte
// told apart ('\357\273\2772' is a byte-order mark and a 2).
std::string quoted(std::string_view text);

// A file's name as it is when it needs no quotes (sizes.txt, -), quoted
// otherwise.
std::string named(std::string_view name);

} // namespace casegen

// Text from the input or the command line, quoted for a message.

#pragma once

#include <string>
#include <string_view>

namespace casegen {

// The text in single quotes, each byte outside printable ASCII as a
// backslash and three octal digits, and a backslash or a quote behind a
// backslash: one line, with no byte that a terminal acts on, and every byte
// told apart ('\357\273\2772' is a byte-order mark and a 2). For a token of
// the input and an argument of the command line, which are refused for
// their bytes.
std::string quoted(std::string_view text);

// A file's name as the user typed it, in single quotes: printable UTF-8
// (ë, 問題) and backslashes (C:\problems\sizes.txt) as they are; a control
// byte, a byte that is not part of a UTF-8 character, and a character that
// changes how the line shows (a bidirectional control, a zero-width one) as
// a backslash and three octal digits, so that a terminal acts on none of
// them; a quote behind a backslash.
std::string quoted_name(std::string_view name);

// A file's name as it is when it needs no quotes (sizes.txt, -, ë.txt),
// as quoted_name() otherwise.
std::string named(std::string_view name);

} // namespace casegen

// Text from the input or the command line, quoted for a message.

#pragma once

#include <string>
#include <string_view>

namespace casegen {

// The text in single quotes, each byte outside printable ASCII as \x{..}
// and its two hexadecimal digits, and a backslash or a quote behind a
// backslash: one line, with no byte that a terminal acts on, and every byte
// told apart, a digit after an escape too ('\x{EF}\x{BB}\x{BF}2' is a
// byte-order mark and a 2). For a token of the input and an argument of the
// command line, which are refused for their bytes.
std::string quoted(std::string_view text);

// A file's name as the user typed it, in single quotes: printable UTF-8
// (ë, 問題) and backslashes (C:\problems\sizes.txt) as they are; a control
// byte, a byte that is not part of a UTF-8 character, and a character that
// changes how the line shows (a bidirectional control, a zero-width one) as
// \x{..}, so that a terminal acts on none of them; a quote behind a
// backslash; and a backslash that would read as the start of \x{ or \',
// or before the closing quote, as \x{5C}.
std::string quoted_name(std::string_view name);

// A file's name as it is when it needs no quotes (sizes.txt, -, ë.txt),
// as quoted_name() otherwise.
std::string named(std::string_view name);

} // namespace casegen

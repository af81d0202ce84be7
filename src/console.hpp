// Standard error as the progress line uses it: written at once or not at
// all, so that a reader who does not read never holds the run.

#pragma once

#include <string_view>

namespace casegen::console {

// Whether standard error is a terminal (a console on Windows), where the
// progress line is rewritten in place and cleared before other text.
bool error_is_terminal();
// Whether standard output is one too, where a check's report goes.
bool output_is_terminal();

// Writes the text to standard error if it can be written now, without
// waiting for a reader: false when it would have to wait, or when standard
// error is closed or broken. A broken pipe never raises SIGPIPE here. The
// text goes to the system at once, with no buffer of the C runtime
// between; on Windows, each LF is written as CR LF, as the runtime's text
// mode writes it.
bool write_now(std::string_view text);
// Writes the text to standard error, waiting while a pipe is full, as a
// plain write does, but for a second or two at most, and never raising
// SIGPIPE: a run's warnings and the one report of its end, whose status must
// stay the run's even where nobody reads them, and which never hold a run
// that is over. What cannot be written within the wait is dropped, and once
// a text was, the later ones take only what goes at once.
void tell(std::string_view text);
// Whether write_now may wait all the same: where standard error does not
// tell its room (a Windows pipe), a write is made and waits while it is
// full.
bool error_may_wait();

} // namespace casegen::console

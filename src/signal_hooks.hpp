// What the platform's signal handling gives the portable signal layer and
// the platform's own files, and nothing else: the program uses signals.hpp.

#pragma once

#include <string>
#include <system_error>

namespace casegen::sys {

// Sets the handling up; on failure, why, with `what` naming what could not
// be handled ("signal 13", "Ctrl-C").
std::error_code catch_interrupts(std::string& what);

// Whether an interruption came during the step held now and waits for its
// end: a step that would wait long gives up instead.
bool interruption_waiting();

} // namespace casegen::sys

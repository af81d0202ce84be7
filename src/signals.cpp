// Interruptions: the platform's handling set up, or a failure that says why not.

#include "signals.hpp"

#include "failure.hpp"
#include "signal_hooks.hpp"

#include <string>

namespace casegen {

void handle_interrupts()
{
    std::string what;
    if (const std::error_code error = sys::catch_interrupts(what))
        throw system_failure("cannot handle ", what, error);
}

} // namespace casegen

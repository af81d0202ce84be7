// Failures of system calls, with the system's reason.

#include "failure.hpp"

#include "system.hpp"

#include <cerrno>
#include <string>

namespace casegen {

// Turns a system call's error into a failure's text, and chooses the type thrown by whether that
// error is a shortage.
failure system_failure(std::string_view what, std::string_view name)
{
    return system_failure(what, name, sys::last_error());
}

failure system_failure(std::string_view what, std::string_view name, std::error_code why)
{
    // Nothing is put between the two, so `what` brings its own trailing space: "cannot write " and
    // ".5.in" give "cannot write .5.in: <reason>".
    std::string text(what);
    text += name;
    text += ": ";
    text += sys::reason(why);
    return failure(text);
}

bool lacking(int error) { return error == EMFILE || error == ENFILE || error == ENOMEM; }

void throw_system_failure(std::string_view what, std::string_view name)
{
    // Read once, so that the type thrown and the reason told come from the same error.
    const std::error_code why = sys::last_error();
    if (lacking(why.value()))
        throw short_of(system_failure(what, name, why));
    throw system_failure(what, name, why);
}

} // namespace casegen

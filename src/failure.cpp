// Failures of system calls, with the system's reason.

#include "failure.hpp"

#include "system.hpp"

#include <cerrno>
#include <string>

namespace casegen {

failure system_failure(std::string_view what, std::string_view name)
{
    return system_failure(what, name, sys::last_error());
}

failure system_failure(std::string_view what, std::string_view name, std::error_code why)
{
    std::string text(what);
    text += name;
    text += ": ";
    text += sys::reason(why);
    return failure(text);
}

} // namespace casegen

// Failures of system calls, with the system's reason.

#include "failure.hpp"

#include "system.hpp"

#include <cerrno>
#include <string>

namespace casegen {

failure system_failure(std::string_view what, std::string_view name)
{
    const int error = errno;
    std::string text(what);
    text += name;
    text += ": ";
    text += sys::reason(error);
    return failure(text);
}

} // namespace casegen

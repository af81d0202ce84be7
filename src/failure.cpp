#include "failure.hpp"

#include <cerrno>
#include <cstring>

failure system_failure(const std::string& what)
{
    return failure(what + ": " + std::strerror(errno));
}

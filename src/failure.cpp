#include "failure.hpp"

#include <cerrno>
#include <cstring>
#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

namespace casegen {

namespace {

const char* reason(int error)
{
#ifdef _WIN32
    // Only a sharing violation maps to EBUSY here, and the C runtime's own
    // text for it says nothing to an operator.
    if (error == EBUSY)
        return "it is open in another program";
#endif
    return std::strerror(error);
}

} // namespace

failure system_failure(std::string_view what, std::string_view name)
{
    const int error = errno;
    std::string text(what);
    text += name;
    text += ": ";
    text += reason(error);
    return failure(text);
}

#ifdef _WIN32

int errno_of(unsigned long error)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
        return EACCES;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return EBUSY;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_TOO_MANY_OPEN_FILES:
        return EMFILE;
    case ERROR_WRITE_PROTECT:
        return EROFS;
    case ERROR_FILENAME_EXCED_RANGE:
        return ENAMETOOLONG;
    case ERROR_INVALID_NAME:
        return EINVAL;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return ENOMEM;
    default:
        return EIO;
    }
}

failure windows_failure(std::string_view what, unsigned long error)
{
    std::string text(what);
    text += ": ";
    text += reason(errno_of(error));
    return failure(text);
}

#endif

} // namespace casegen

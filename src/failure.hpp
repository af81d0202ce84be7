#pragma once

#include <stdexcept>
#include <string>

// The one way a failure travels: the text says what failed and why, and
// main reports it once as "casegen: <text>".
struct failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A failure of a system call: `what` followed by the reason errno gives.
failure system_failure(const std::string& what);

#ifdef _WIN32
// The errno value nearest to a Win32 error code, so that Windows failures
// read like the others.
int errno_of(unsigned long error);
// A failure of a Win32 call: `what` followed by the reason of `error`.
failure windows_failure(const std::string& what, unsigned long error);
#endif

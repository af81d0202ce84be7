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

// The one way a failure travels.

#pragma once

#include <stdexcept>
#include <string_view>
#include <system_error>

namespace casegen {

// The text says what failed and why, and main reports it once as
// "casegen: <text>".
struct failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A write that found its file system full: side by side, the room may be
// held by the cases beside it, which one at a time would not have written
// yet.
struct no_room : failure {
    explicit no_room(const failure& f) : failure(f) {}
};

// A call that found no descriptor or no memory to spare (EMFILE, ENFILE,
// ENOMEM): side by side, the cases beside it may hold what it lacked.
struct short_of : failure {
    explicit short_of(const failure& f) : failure(f) {}
};

// A failure of a system call: `what` and `name` ("cannot write ", ".5.in"),
// then the reason errno gives. errno is read before anything is built, so
// that nothing on the way can change it.
failure system_failure(std::string_view what, std::string_view name = {});
// The same, with the reason a platform call handed back.
failure system_failure(std::string_view what, std::string_view name, std::error_code why);
// Whether an errno value says the system was short of descriptors or
// memory.
bool lacking(int error);
// Throws system_failure's, as short_of where errno is lacking.
[[noreturn]] void throw_system_failure(std::string_view what, std::string_view name);

} // namespace casegen
